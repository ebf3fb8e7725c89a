// Device replies: any body is decoded or refused without a fault; what a
// status or configuration query would store writes to text that reads back
// within the db.json limit, two levels down; the device id made from any
// reported id is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "fuzz_support.hpp"
#include "json/json.hpp"
#include "rpc/queries.hpp"
#include "rpc/rpc.hpp"

using namespace tamrix;

namespace {

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::decode(s, i);
        if (!d.valid) return false;
        i += d.size;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto reply = parseRpcReply(body);
    if (!reply) return 0;

    // As a status or configuration query takes it.
    json::Value object = json::Value::object();
    if (!decodeRpcReply(*reply, ResultTarget(&object))) {
        const json::SharedObject stored = json::share(std::move(object));
        // The record and the file's top level add two levels.
        const std::string text = "{\"r\":{\"s\":" + json::Writer().object(stored).take() + "}}";
        auto back = json::parse(text);
        fuzz::require(back.ok(), "a stored object loads back from the file", text);
    }

    // As the information query takes it: the id becomes the inventory key.
    std::string id;
    const RecordDecoder decoder = [&id](const json::Value& result) {
        json::DecodeErrors errs;
        json::readField(result, "id", id, errs);
        return errs.first();
    };
    if (!decodeRpcReply(*reply, ResultTarget(decoder))) {
        const std::string key = ExtractHexID(id);
        fuzz::require(validUtf8(key), "a device id is valid UTF-8", key);
    }
    return 0;
}
