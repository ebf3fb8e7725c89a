// The JSON-RPC envelopes: the request as sent, the reply as decoded. The
// call itself (attempts and retries) is in rpc_call.cpp.
#include "rpc/rpc.hpp"

#include <string>

namespace tamrix {
namespace {

// Both encoders below go through here, so their texts can't differ. Members come out in a fixed
// order, for example {"jsonrpc":"2.0","id":7,"method":"Switch.Toggle"} when Src is empty and
// Params is absent.
void writeRequest(json::Writer& w, const TamrixRpcRequest& r) {
    w.beginObject();
    w.key("jsonrpc").string(r.Jsonrpc);
    if (r.Id != 0) w.key("id").integer(r.Id);
    if (!r.Src.empty()) w.key("src").string(r.Src);
    if (!r.Method.empty()) w.key("method").string(r.Method);
    if (r.Params) w.key("params").value(*r.Params);
    w.endObject();
}

const char* jsonTypeName(const json::Value& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "bool";
    if (v.is_number()) return "number";
    if (v.is_string()) return "string";
    if (v.is_array()) return "array";
    return "object";
}

}  // namespace

Result<json::Value> parseRpcReply(std::string_view body) {
    // The parser would skip a byte-order mark; a device reply starting with
    // one is not JSON.
    if (body.starts_with("\xEF\xBB\xBF")) return Error("invalid character '\xC3\xAF' looking for beginning of value");
    return json::parseFirst(body, json::kMaxReplyDepth);
}

MaybeError decodeRpcReply(const json::Value& reply, const ResultTarget& target) {
    if (reply.is_null()) return std::nullopt;  // a null reply sets nothing
    if (!reply.is_object())
        return Error(std::string("json: cannot unmarshal ") + jsonTypeName(reply) + " into the reply envelope");

    json::DecodeErrors errs;
    std::int64_t id = 0;
    std::string src, dst;
    json::readField(reply, "id", id, errs);
    json::readField(reply, "src", src, errs);
    json::readField(reply, "dst", dst, errs);
    // Code and message are decoded only to check their types, then dropped. A well-formed error
    // object adds no fault here, so a caller that must see it passes a ReplyDecoder.
    if (const json::Value* e = json::findMember(reply, "error"); e && !e->is_null()) {
        if (e->is_object()) {
            std::int64_t code = 0;
            std::string message;
            json::readField(*e, "code", code, errs);
            json::readField(*e, "message", message, errs);
        } else {
            errs.typeMismatch("error", "object", *e);
        }
    }

    // Unlike a RecordDecoder, which runs even after an envelope fault, this one is called only
    // when the members above decoded without a fault.
    if (const auto* whole = std::get_if<ReplyDecoder>(&target)) {
        if (auto err = errs.first()) return err;
        return whole->decode(reply);
    }
    const json::Value* result = json::findMember(reply, "result");
    // A missing or null result leaves the target as it was; queryObject then returns the empty
    // object it started with.
    if (!result || result->is_null() || std::holds_alternative<std::monostate>(target)) return errs.first();
    if (!result->is_object()) {
        errs.typeMismatch("result", "object", *result);
        return errs.first();
    }
    if (auto* const* object = std::get_if<json::Value*>(&target)) {
        // Free-form objects hold every number as a double, as when stored.
        const json::SharedObject converted = json::share(*result);
        // Merges into the caller's object: {"a":1,"b":2} with a result of {"b":3} ends as a=1,
        // b=3. The pointer must be non-null, which targetAccepted checks before the attempt.
        for (auto it = converted->begin(); it != converted->end(); ++it) (**object)[it.key()] = it.value();
    } else if (const auto* decoder = std::get_if<RecordDecoder>(&target)) {
        // Added after the envelope's faults, so a wrongly typed id is still the one reported.
        if (auto err = (*decoder)(*result)) errs.add(std::move(*err));
    }
    return errs.first();
}

std::string encodeRpcRequest(const TamrixRpcRequest& r) {
    json::Writer writer;
    writeRequest(writer, r);
    return writer.take();
}

Result<std::string> serialiseRpcRequest(const TamrixRpcRequest& r) {
    json::Writer writer;
    writeRequest(writer, r);
    // Tested before the text is handed out, so tamrixPostRpc ends the attempt before anything is
    // sent.
    if (writer.error()) return *writer.error();
    return writer.take();
}

}  // namespace tamrix
