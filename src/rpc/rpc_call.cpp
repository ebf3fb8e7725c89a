// One JSON-RPC call to a device: an attempt (tamrixPostRpc) and the retry
// loop around it (TamrixRpcAsync), written once as coroutines; the blocking
// TamrixRpc runs them on a private loop on the calling thread.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rpc/device_credentials.hpp"
#include "rpc/digest_auth.hpp"
#include "rpc/http_post.hpp"
#include "rpc/rpc.hpp"
#include "rpc/rpc_async.hpp"
#include "rpc/run_on_this_thread.hpp"

namespace tamrix {
namespace {

namespace asio = boost::asio;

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

Error passwordRefused(const DeviceCredentials& credentials) {
    return Error(std::string(kPasswordRefused) + " of user \"" + credentials.user + "\"",
                 std::make_error_code(std::errc::permission_denied));
}

// One POST to the device, answering a digest challenge when the device
// sends one and credentials are known for it: the nonce of the last
// challenge is used again (with the next nonce count) while the device
// takes it; a 401 to it says stale=true (a new nonce, asked once more) or
// that the password is refused. Both round trips share the attempt's time.
asio::awaitable<Result<rpc_detail::PostReply>> postWithAuth(rpc_detail::PostRequest post, const std::string& host) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::min(kRpcAttemptDeadline, kRpcClientLimit);
    auto& sessions = rpc_detail::digestSessions();
    std::optional<DeviceCredentials> credentials;
    std::string authorization;
    if (sessions.live(host)) {
        credentials = deviceCredentialsFor(host);
        if (credentials) authorization = sessions.nextAuthorization(host, *credentials).value_or("");
    }
    post.authorization = authorization;
    auto reply = co_await rpc_detail::postJsonAsync(post, end - Clock::now());
    // Two answers at most: one to a fresh challenge, one to a stale nonce.
    for (int answered = 0; reply && reply->status == 401 && answered < 2; ++answered) {
        const auto challenge = rpc_detail::parseDigestChallenge(reply->wwwAuthenticate);
        if (!challenge) break;  // not a challenge this client answers: fails as a 401
        if (!credentials) credentials = deviceCredentialsFor(host);
        if (!credentials) break;  // no password for it: fails as a 401
        const bool sentAnswer = !authorization.empty();
        if ((sentAnswer && !challenge->stale) || (!sentAnswer && sessions.refused(host, *credentials))) {
            if (sentAnswer) sessions.refuse(host, *credentials);
            co_return passwordRefused(*credentials);
        }
        auto header = sessions.start(host, *challenge, *credentials);
        if (!header) co_return header.error();
        authorization = std::move(*header);
        post.authorization = authorization;
        reply = co_await rpc_detail::postJsonAsync(post, std::max(end - Clock::now(), Clock::duration::zero()));
    }
    co_return reply;
}

bool targetAccepted(const ResultTarget& target) {
    if (const auto* obj = std::get_if<json::Value*>(&target)) return *obj && (*obj)->is_object();
    if (const auto* dec = std::get_if<RecordDecoder>(&target)) return static_cast<bool>(*dec);
    if (const auto* dec = std::get_if<ReplyDecoder>(&target)) return static_cast<bool>(dec->decode);
    return true;  // no target
}

// One attempt, under its own deadline.
asio::awaitable<MaybeError> tamrixPostRpc(const std::string& ipOrHost, const std::string& method,
                                          const json::Value* params, const ResultTarget& target) {
    if (!targetAccepted(target)) co_return Error("resultPtr must be a pointer or be nil");

    TamrixRpcRequest request;
    request.Jsonrpc = "2.0";
    request.Id = nextRequestId();
    request.Src = "kern";
    request.Method = method;
    if (params) request.Params = *params;

    const std::string url = "http://" + ipOrHost + ":80/rpc";

    auto body = serialiseRpcRequest(request);
    if (!body) co_return Error::wrap("error encoding request: %w", body.error());

    if (auto err = checkHost(ipOrHost, url)) co_return Error::wrap("error creating request: %w", std::move(*err));

    const bool wantResult = !std::holds_alternative<std::monostate>(target);
    rpc_detail::PostRequest post;
    post.host = ipOrHost;
    post.url = url;
    post.body = *body;
    post.readBody = wantResult;
    auto reply = co_await postWithAuth(post, ipOrHost);
    if (!reply && reply.error().is(std::make_error_code(std::errc::permission_denied))) co_return reply.error();
    if (!reply) co_return Error::wrap("error making request to device: %w", reply.error());
    if (reply->status != 200) co_return Error("device returned non-200 status: " + std::to_string(reply->status));
    if (!wantResult) co_return std::nullopt;

    // A body over the size limit fails even when it begins with a whole
    // JSON value: what a device may make the system hold is bounded.
    if (reply->bodyError && reply->bodyError->code() == std::errc::message_size)
        co_return Error::wrap("error decoding response from device: %w", std::move(*reply->bodyError));
    // Only the first JSON value counts; whatever follows it is ignored. A
    // body cut short still decodes when that value arrived whole.
    auto parsed = parseRpcReply(reply->body);
    if (!parsed) {
        Error cause = reply->bodyError ? std::move(*reply->bodyError) : parsed.error();
        co_return Error::wrap("error decoding response from device: %w", std::move(cause));
    }
    if (auto err = decodeRpcReply(*parsed, target))
        co_return Error::wrap("error decoding response from device: %w", std::move(*err));
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<MaybeError> TamrixRpcAsync(std::string ipOrHost, std::string method, const json::Value* params,
                                           ResultTarget target) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    MaybeError last;
    for (int attempt = 0; attempt < kRpcAttempts; ++attempt) {
        last = co_await tamrixPostRpc(ipOrHost, method, params, target);
        if (!last) co_return std::nullopt;
        // A refused password is not offered again by the next attempts.
        if (last->is(std::make_error_code(std::errc::permission_denied))) co_return last;
        // A caller that gave up on the call (a stopped scan) gets no more attempts.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return last;
        pause.expires_after(kRpcRetryPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return last;
}

MaybeError TamrixRpc(std::string_view ipOrHost, std::string_view method, const json::Value* params,
                     const ResultTarget& target) {
    MaybeError out;
    rpc_detail::runOnThisThread([&]() -> asio::awaitable<void> {
        out = co_await TamrixRpcAsync(std::string(ipOrHost), std::string(method), params, target);
    });
    return out;
}

}  // namespace tamrix
