#pragma once
// JSON-RPC 2.0 calls to one device: HTTP POST to http://<ip>:80/rpc, 800 ms
// per attempt, four attempts with 40 ms pauses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "json/json.hpp"

namespace tamrix {

inline constexpr std::chrono::milliseconds kRpcAttemptDeadline{800};
inline constexpr std::chrono::milliseconds kRpcClientLimit{3000};
inline constexpr std::chrono::milliseconds kRpcRetryPause{40};
inline constexpr int kRpcAttempts = 4;

struct TamrixRpcRequest {
    std::string Jsonrpc;             // "jsonrpc", always written
    std::int64_t Id = 0;             // "id", written when not 0
    std::string Src;                 // "src", written when not empty
    std::string Method;              // "method", written when not empty
    std::optional<json::Value> Params; // "params", written when present
};
std::string encodeRpcRequest(const TamrixRpcRequest& r);
// The same text, or the serialiser's error.
Result<std::string> serialiseRpcRequest(const TamrixRpcRequest& r);

// Decodes a reply's "result" into a typed record; members decoded before a
// fault stay in the record.
using RecordDecoder = std::function<MaybeError(const json::Value& result)>;

// Takes the whole reply envelope once its members have been decoded (for
// callers that need a JSON-RPC error as well as the result).
struct ReplyDecoder {
    std::function<MaybeError(const json::Value& reply)> decode;
};

// Where the reply's result goes: nowhere (the body is not read), a JSON
// object (members are added to it), a record, or the whole reply.
using ResultTarget = std::variant<std::monostate, json::Value*, RecordDecoder, ReplyDecoder>;

// The two halves of reading a reply body. The first JSON value of the body,
// nested at most json::kMaxReplyDepth deep and without a byte-order mark.
Result<json::Value> parseRpcReply(std::string_view body);
// Decodes the reply envelope; `result` goes into the target. All members are
// decoded (so a wrongly typed id fails the reply too) and the first fault is
// returned; what was decoded before it stays in the target.
MaybeError decodeRpcReply(const json::Value& reply, const ResultTarget& target);

// Blocks the calling thread until the call ends. Runs the same code as
// TamrixRpcAsync (rpc/rpc_async.hpp) on a private loop; inside a device
// query job use that one instead.
MaybeError TamrixRpc(std::string_view ipOrHost, std::string_view method,
                     const json::Value* params, const ResultTarget& target);

}  // namespace tamrix
