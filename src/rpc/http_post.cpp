// The device HTTP client. Every attempt owns its socket, so nothing outlives
// the attempt: no pooled connection, no background thread. The attempt is a
// coroutine on whatever loop runs it (the device query client's, or a
// private one for the blocking form); the stream's timer, set once to the
// attempt's deadline, closes the socket when the deadline passes, whichever
// step is running.
#include "rpc/http_post.hpp"

#include <atomic>
#include <string>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "log/log.hpp"
#include "log/rate_gate.hpp"
#include "rpc/run_on_this_thread.hpp"

namespace tamrix::rpc_detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kDevicePort = 80;
constexpr char kUserAgent[] = "tamrix-ibms";
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

bool isTimeout(const beast::error_code& ec) { return ec == beast::error::timeout; }

// The cause's text and code: the deadline reads as such, whatever step
// it interrupted; other codes keep their platform meaning.
Error cause(const beast::error_code& ec, std::string_view step) {
    if (isTimeout(ec)) return Error("context deadline exceeded", std::make_error_code(std::errc::timed_out));
    std::string text = ec.message();
    if (!step.empty()) text = std::string(step) + ": " + text;
    return Error(std::move(text), std::error_code(ec));
}

Error transportError(std::string_view url, const beast::error_code& ec, std::string_view step) {
    Error c = cause(ec, step);
    return Error("Post \"" + std::string(url) + "\": " + c.message(), c.code());
}

// A device that sends too much is said once per address and hour: its
// queries fail at every refresh, and the line would bury every other.
log::RateGate& oversizeGate() {
    static log::RateGate gate(std::chrono::hours(1));
    return gate;
}

// `size`: the declared length, or none for a body that ran past the limit.
void warnOversized(std::string_view host, std::optional<std::uint64_t> size) {
    if (!oversizeGate().pass(host)) return;
    const std::string sizeText = size ? std::to_string(*size) : "more than " + std::to_string(kMaxReplyBody);
    log::warn("device reply over the size limit is refused",
              {{"ip", host}, {"size", sizeText}, {"limit", static_cast<std::int64_t>(kMaxReplyBody)}});
}

Error bodyOverLimit() {
    return Error("reply body over the limit of " + std::to_string(kMaxReplyBody) + " bytes",
                 std::make_error_code(std::errc::message_size));
}

// An address literal needs no lookup; a host name is looked up under the
// same deadline (the system itself only ever passes IPv4 addresses).
asio::awaitable<beast::error_code> resolve(std::string_view host, Clock::time_point deadline,
                                           std::vector<tcp::endpoint>& out) {
    std::string literal(host);
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    beast::error_code ec;
    const auto address = asio::ip::make_address(literal, ec);
    if (!ec) {
        out.emplace_back(address, kDevicePort);
        co_return beast::error_code{};
    }

    // Both operations have ended when the race returns, so nothing refers
    // to this frame afterwards.
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor, deadline);
    auto winner = co_await (resolver.async_resolve(literal, std::to_string(kDevicePort), kNoThrow) ||
                            timer.async_wait(kNoThrow));
    if (winner.index() == 1) co_return beast::error_code(beast::error::timeout);
    auto& [resolveError, results] = std::get<0>(winner);
    for (const auto& r : results) out.push_back(r.endpoint());
    co_return resolveError;
}

std::atomic<std::size_t> gOpenSockets{0};

// Counts an attempt's socket from before it opens until after it closes.
class SocketGauge {
public:
    SocketGauge() { gOpenSockets.fetch_add(1, std::memory_order_relaxed); }
    ~SocketGauge() { gOpenSockets.fetch_sub(1, std::memory_order_relaxed); }
    SocketGauge(const SocketGauge&) = delete;
    SocketGauge& operator=(const SocketGauge&) = delete;
};

void closeQuietly(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
}

}  // namespace

asio::awaitable<Result<PostReply>> postJsonAsync(const PostRequest& request, Clock::duration limit) {
    // The clock starts here, on the loop, when the attempt's network work
    // begins: waiting for a turn before this point does not count.
    const auto deadline = Clock::now() + limit;
    std::vector<tcp::endpoint> endpoints;
    if (auto ec = co_await resolve(request.host, deadline, endpoints))
        co_return transportError(request.url, ec, "lookup " + std::string(request.host));

    const SocketGauge gauge;
    // On a loop run by several threads, the stream's deadline timer and its
    // operations must not run at once: a strand of its own serialises them.
    beast::tcp_stream stream(asio::make_strand(co_await asio::this_coro::executor));
    // One expiry for all that follows: connect, send, headers and body.
    stream.expires_at(deadline);

    if (auto [ec, endpoint] = co_await stream.async_connect(endpoints, kNoThrow); ec)
        co_return transportError(request.url, ec, "connect");

    http::request<http::string_body> req{http::verb::post, "/rpc", 11};
    // The authority exactly as the URL names it, port included.
    req.set(http::field::host, std::string(request.host) + ":" + std::to_string(kDevicePort));
    req.set(http::field::user_agent, kUserAgent);
    req.set(http::field::content_type, "application/json");
    if (!request.authorization.empty()) req.set(http::field::authorization, request.authorization);
    req.body() = std::string(request.body);
    req.prepare_payload();

    if (auto [ec, n] = co_await http::async_write(stream, req, kNoThrow); ec) {
        closeQuietly(stream);
        co_return transportError(request.url, ec, "write request");
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The body's size only matters when the body is read (below).
    parser.body_limit(boost::none);
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kNoThrow); ec) {
        closeQuietly(stream);
        co_return transportError(request.url, ec, "read response");
    }

    PostReply reply;
    reply.status = parser.get().result_int();
    if (reply.status == 401) {
        const auto challenge = parser.get().find(http::field::www_authenticate);
        if (challenge != parser.get().end()) reply.wwwAuthenticate = std::string(challenge->value());
    }
    if (reply.status == 200 && request.readBody) {
        // A declared length over the limit is refused before any of the
        // body is read; chunked and unframed bodies stop at the limit.
        const auto declared = parser.content_length();
        if (declared && *declared > kMaxReplyBody) {
            reply.bodyError = bodyOverLimit();
            warnOversized(request.host, *declared);
        } else {
            parser.body_limit(kMaxReplyBody);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
            if (ec == http::error::body_limit) {
                reply.bodyError = bodyOverLimit();
                warnOversized(request.host, std::nullopt);
            } else if (ec) {
                reply.bodyError = cause(ec, "read body");
            }
            reply.body = std::move(parser.get().body());
        }
    }
    closeQuietly(stream);
    co_return reply;
}

std::size_t openDeviceSockets() { return gOpenSockets.load(std::memory_order_relaxed); }

Result<PostReply> postJson(const PostRequest& request) {
    std::optional<Result<PostReply>> out;
    runOnThisThread([&]() -> asio::awaitable<void> {
        out.emplace(co_await postJsonAsync(request, request.deadline - Clock::now()));
    });
    return std::move(*out);
}

}  // namespace tamrix::rpc_detail
