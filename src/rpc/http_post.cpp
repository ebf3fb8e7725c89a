// The device HTTP client. Every attempt owns its io_context and socket, so
// nothing outlives the attempt: no pooled connection, no background thread.
// The asynchronous operations are run to completion one after another on
// the calling thread; the stream's timer, set once to the attempt's
// deadline, closes the socket when the deadline passes, whichever step is
// running.
#include "rpc/http_post.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace tamrix::rpc_detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr unsigned short kDevicePort = 80;
// Device replies are a few kilobytes; this only stops a runaway body.
constexpr std::uint64_t kMaxBody = 8u * 1024 * 1024;
constexpr char kUserAgent[] = "tamrix-ibms";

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

// Runs queued work until the operation under way reports completion.
void runUntil(asio::io_context& ioc, const bool& done) {
    ioc.restart();
    while (!done && ioc.run_one() > 0) {
    }
}

// An address literal needs no lookup; a host name is looked up under the
// same deadline (the system itself only ever passes IPv4 addresses).
beast::error_code resolve(asio::io_context& ioc, std::string_view host,
                          std::chrono::steady_clock::time_point deadline,
                          std::vector<tcp::endpoint>& out) {
    std::string literal(host);
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    beast::error_code ec;
    const auto address = asio::ip::make_address(literal, ec);
    if (!ec) {
        out.emplace_back(address, kDevicePort);
        return {};
    }

    tcp::resolver resolver(ioc);
    asio::steady_timer timer(ioc, deadline);
    bool done = false;
    bool timedOut = false;
    timer.async_wait([&](const beast::error_code& e) {
        if (!e) {
            timedOut = true;
            resolver.cancel();
        }
    });
    resolver.async_resolve(literal, std::to_string(kDevicePort),
                           [&](const beast::error_code& e, const tcp::resolver::results_type& results) {
                               ec = e;
                               for (const auto& r : results) out.push_back(r.endpoint());
                               timer.cancel();
                               done = true;
                           });
    runUntil(ioc, done);
    if (timedOut) return beast::error::timeout;
    return ec;
}

void closeQuietly(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
}

}  // namespace

Result<PostReply> postJson(const PostRequest& request) {
    asio::io_context ioc(1);
    std::vector<tcp::endpoint> endpoints;
    if (auto ec = resolve(ioc, request.host, request.deadline, endpoints))
        return transportError(request.url, ec, "lookup " + std::string(request.host));

    beast::tcp_stream stream(ioc);
    // One expiry for all that follows: connect, send, headers and body.
    stream.expires_at(request.deadline);

    bool done = false;
    beast::error_code ec;
    auto complete = [&](const beast::error_code& e, auto&&...) {
        ec = e;
        done = true;
    };
    // Starts one operation and runs it to its end.
    auto runOp = [&](auto&& start) {
        done = false;
        ec = asio::error::operation_aborted;  // kept only if nothing completes
        start();
        runUntil(ioc, done);
    };

    runOp([&] { stream.async_connect(endpoints, complete); });
    if (ec) return transportError(request.url, ec, "connect");

    http::request<http::string_body> req{http::verb::post, "/rpc", 11};
    // The authority exactly as the URL names it, port included.
    req.set(http::field::host, std::string(request.host) + ":" + std::to_string(kDevicePort));
    req.set(http::field::user_agent, kUserAgent);
    req.set(http::field::content_type, "application/json");
    req.body() = std::string(request.body);
    req.prepare_payload();

    runOp([&] { http::async_write(stream, req, complete); });
    if (ec) {
        closeQuietly(stream);
        return transportError(request.url, ec, "write request");
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    runOp([&] { http::async_read_header(stream, buffer, parser, complete); });
    if (ec) {
        closeQuietly(stream);
        return transportError(request.url, ec, "read response");
    }

    PostReply reply;
    reply.status = parser.get().result_int();
    if (reply.status == 200 && request.readBody) {
        runOp([&] { http::async_read(stream, buffer, parser, complete); });
        if (ec) reply.bodyError = cause(ec, "read body");
        reply.body = std::move(parser.get().body());
    }
    closeQuietly(stream);
    return reply;
}

}  // namespace tamrix::rpc_detail
