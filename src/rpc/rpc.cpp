// JSON-RPC calls to a device: the request envelope, one attempt
// (tamrixPostRpc), the reply envelope, and the retry loop (TamrixRpc).
#include "rpc/rpc.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "rpc/http_post.hpp"

namespace tamrix {
namespace {

// Shared by every caller; a fresh id per attempt.
std::int64_t nextRequestId() {
    static std::mutex mu;
    static std::mt19937_64 engine = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(),
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seq);
    }();
    std::lock_guard lock(mu);
    return static_cast<std::int64_t>(engine() >> 1);  // [0, 2^63)
}

void writeRequest(json::Writer& w, const TamrixRpcRequest& r) {
    w.beginObject();
    w.key("jsonrpc").string(r.Jsonrpc);
    if (r.Id != 0) w.key("id").integer(r.Id);
    if (!r.Src.empty()) w.key("src").string(r.Src);
    if (!r.Method.empty()) w.key("method").string(r.Method);
    if (r.Params) w.key("params").value(*r.Params);
    w.endObject();
}

// The host goes verbatim into the URL and the Host header, so anything
// that could end or bend either (blanks, CR/LF, '/', '@', ':') is refused.
MaybeError checkHost(std::string_view host, std::string_view url) {
    auto bad = [&] { return Error("invalid host \"" + std::string(host) + "\" in URL \"" + std::string(url) + "\""); };
    if (host.empty()) return bad();
    if (host.front() == '[') {  // an IPv6 literal
        if (host.size() < 3 || host.back() != ']') return bad();
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return bad();
        return std::nullopt;
    }
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return bad();
    return std::nullopt;
}

bool targetAccepted(const ResultTarget& target) {
    if (const auto* obj = std::get_if<json::Value*>(&target)) return *obj && (*obj)->is_object();
    if (const auto* dec = std::get_if<RecordDecoder>(&target)) return static_cast<bool>(*dec);
    return true;  // no target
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

    const json::Value* result = json::findMember(reply, "result");
    if (!result || result->is_null() || std::holds_alternative<std::monostate>(target)) return errs.first();
    if (!result->is_object()) {
        errs.typeMismatch("result", "object", *result);
        return errs.first();
    }
    if (auto* const* object = std::get_if<json::Value*>(&target)) {
        // Free-form objects hold every number as a double, as when stored.
        const json::SharedObject converted = json::share(*result);
        for (auto it = converted->begin(); it != converted->end(); ++it) (**object)[it.key()] = it.value();
    } else if (const auto* decoder = std::get_if<RecordDecoder>(&target)) {
        if (auto err = (*decoder)(*result)) errs.add(std::move(*err));
    }
    return errs.first();
}

namespace {

// One attempt, under its own deadline.
MaybeError tamrixPostRpc(std::string_view ipOrHost, std::string_view method, const json::Value* params,
                         const ResultTarget& target) {
    if (!targetAccepted(target)) return Error("resultPtr must be a pointer or be nil");

    TamrixRpcRequest request;
    request.Jsonrpc = "2.0";
    request.Id = nextRequestId();
    request.Src = "kern";
    request.Method = std::string(method);
    if (params) request.Params = *params;

    const std::string url = "http://" + std::string(ipOrHost) + ":80/rpc";

    json::Writer writer;
    writeRequest(writer, request);
    if (writer.error()) return Error::wrap("error encoding request: %w", *writer.error());

    const auto deadline = std::chrono::steady_clock::now() + std::min(kRpcAttemptDeadline, kRpcClientLimit);

    if (auto err = checkHost(ipOrHost, url)) return Error::wrap("error creating request: %w", std::move(*err));

    const bool wantResult = !std::holds_alternative<std::monostate>(target);
    rpc_detail::PostRequest post;
    post.host = ipOrHost;
    post.url = url;
    post.body = writer.text();
    post.readBody = wantResult;
    post.deadline = deadline;
    auto reply = rpc_detail::postJson(post);
    if (!reply) return Error::wrap("error making request to device: %w", reply.error());
    if (reply->status != 200) return Error("device returned non-200 status: " + std::to_string(reply->status));
    if (!wantResult) return std::nullopt;

    // Only the first JSON value counts; whatever follows it is ignored. A
    // body cut short still decodes when that value arrived whole.
    auto parsed = parseRpcReply(reply->body);
    if (!parsed) {
        Error cause = reply->bodyError ? std::move(*reply->bodyError) : parsed.error();
        return Error::wrap("error decoding response from device: %w", std::move(cause));
    }
    if (auto err = decodeRpcReply(*parsed, target))
        return Error::wrap("error decoding response from device: %w", std::move(*err));
    return std::nullopt;
}

}  // namespace

std::string encodeRpcRequest(const TamrixRpcRequest& r) {
    json::Writer writer;
    writeRequest(writer, r);
    return writer.take();
}

MaybeError TamrixRpc(std::string_view ipOrHost, std::string_view method, const json::Value* params,
                     const ResultTarget& target) {
    MaybeError last;
    for (int attempt = 0; attempt < kRpcAttempts; ++attempt) {
        last = tamrixPostRpc(ipOrHost, method, params, target);
        if (!last) return std::nullopt;
        std::this_thread::sleep_for(kRpcRetryPause);
    }
    return last;
}

}  // namespace tamrix
