/*
 * Builds the JSON answers that handlers send: plain success, success with data and errors share
 * one writer, which sets the HTTP status and the "code" field from the same number, while a body
 * encoded beforehand goes straight to the context.
 */
#include "http/envelope.hpp"

#include <type_traits>

namespace tamrix::http {
namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

void writeEnvelope(Context& c, int code, std::string_view msg, const DataWriter* data) {
    json::Writer w;
    w.beginObject();
    w.key("code").integer(code);
    if (!msg.empty()) w.key("msg").string(msg);
    if (data) {
        w.key("data");
        (*data)(w);
    }
    w.endObject();
    c.write(static_cast<unsigned>(code), kJsonType, w.take());
}

}  // namespace

void returnOk(Context& c) { writeEnvelope(c, 200, "ok", nullptr); }

// The empty text drops "msg"; `data` is passed by address and used only within the call.
void returnOk(Context& c, const DataWriter& data) { writeEnvelope(c, 200, {}, &data); }

void returnOkEncoded(Context& c, std::shared_ptr<const std::string> body) {
    c.writeShared(200, kJsonType, std::move(body));
}

void returnError(Context& c, const ErrorArg& err, int code) {
    // Both the empty variant and OtherValue reach the last branch.
    const std::string text = std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, Error>) return v.message();
            else return "unknown error";
        },
        err);
    writeEnvelope(c, code, text, nullptr);
}

}  // namespace tamrix::http
