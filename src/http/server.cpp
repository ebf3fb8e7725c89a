// The only translation unit of the server that needs Asio's sockets and
// Beast's parser and serializer.
#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/socket_wait.hpp"

namespace tamrix::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Limits on what one request may carry; a larger one is refused. The header
// limit leaves room for the cookies a browser sends to every port of the host.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

// serve() after shutdown() ends with this error.
class ServerErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tamrix.http.server"; }
    std::string message(int) const override { return "http: Server closed"; }
};
const std::error_category& serverCategory() {
    static const ServerErrorCategory c;
    return c;
}
Error serverClosedError() { return Error("http: Server closed", std::error_code(1, serverCategory())); }

std::string httpDate() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

bool isTransientAcceptError(const error_code& ec) {
    namespace e = asio::error;
    return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
           ec == e::connection_aborted || ec == e::connection_reset || ec == e::try_again ||
           ec == asio::error::interrupted;
}

}  // namespace

class Listener {
public:
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};  // back-off after a transient accept failure
    std::string address;
};

Result<std::shared_ptr<Listener>> listenTcp(std::string_view hostPort) {
    const std::string text(hostPort);
    auto fail = [&](std::string_view op, const error_code& ec) {
        return Error("listen tcp " + text + ": " + std::string(op) + ": " + ec.message(),
                     std::error_code(ec.value(), ec.category()));
    };
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return Error("listen tcp " + text + ": missing port in address");
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host == "localhost") host = "127.0.0.1";
    unsigned long port = 0;
    try {
        std::size_t used = 0;
        port = std::stoul(portText, &used);
        if (used != portText.size() || port > 65535) throw std::out_of_range("port");
    } catch (const std::exception&) {
        return Error("listen tcp " + text + ": invalid port " + portText);
    }
    error_code ec;
    const auto addr = asio::ip::make_address(host, ec);
    if (ec) return fail("invalid address", ec);
    const tcp::endpoint endpoint(addr, static_cast<unsigned short>(port));

    auto l = std::make_shared<Listener>();
    l->acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail("socket", ec);
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let another process bind the same port
    // and steal connections; exclusive use makes a second bind fail, so the
    // fallback to another port works.
    using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    l->acceptor.set_option(exclusive_address_use(true), ec);
#else
    // On POSIX SO_REUSEADDR only allows rebinding over TIME_WAIT remnants of
    // a previous run; a port another process listens on still fails to bind.
    l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (ec) return fail("setsockopt", ec);
    l->acceptor.bind(endpoint, ec);
    if (ec) return fail("bind", ec);
    l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    const auto local = l->acceptor.local_endpoint(ec);
    if (ec) return fail("getsockname", ec);
    l->address = local.address().is_v6() ? "[" + local.address().to_string() + "]:" + std::to_string(local.port())
                                         : local.address().to_string() + ":" + std::to_string(local.port());
    return l;
}

std::string listenerAddress(const Listener& l) { return l.address; }

bool isServerClosed(const Error& e) { return e.code() == std::error_code(1, serverCategory()); }

namespace {

struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool busy = false;    // a request is being read, handled or answered
    bool closed = false;  // guarded by State::mu, like busy
};

// Shared by the server object and every connection task, so that tasks left
// running after a timed-out shutdown (or a destroyed Server) stay valid.
struct State {
    explicit State(std::shared_ptr<Router> r) : router(std::move(r)) {}
    std::shared_ptr<Router> router;
    // Connections are accepted onto this context; it is never run (all their
    // I/O is synchronous) and outlives every connection.
    asio::io_context connIo;

    std::mutex mu;
    std::condition_variable idle;  // notified when a connection ends
    bool shuttingDown = false;
    std::shared_ptr<Listener> listener;
    std::list<std::shared_ptr<Connection>> conns;
};

// Wakes a connection's task out of a blocking read by shutting the socket
// down; the task itself closes it. Caller holds State::mu.
void shutDownSocket(Connection& c) {
    if (c.closed) return;
    error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_both, ignored);
}

void writeStatusAndClose(tcp::socket& socket, unsigned version, bhttp::status status, std::string_view text) {
    Response res{status, version};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.set(bhttp::field::connection, "close");
    res.body() = std::string(text);
    res.prepare_payload();
    error_code ec;
    bhttp::write(socket, res, ec);
    if (ec) return;
    // Closing with unread request bytes would reset the connection and could
    // destroy the answer before the client reads it: send our end-of-stream
    // first and discard what the client still sends, for a short while.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.non_blocking(true, ec);
    char sink[4096];
    for (int i = 0; i < 50 && !ec; ++i) {
        socket.read_some(asio::buffer(sink), ec);
        if (ec == asio::error::would_block) {
            ec.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// Sends the answer; a HEAD answer carries the headers of the GET answer,
// Content-Length included, but no body.
void sendResponse(tcp::socket& socket, Response& res, bool head, error_code& ec) {
    res.set(bhttp::field::date, httpDate());
    if (!head) {
        res.prepare_payload();
        bhttp::write(socket, res, ec);
        return;
    }
    const auto length = SharedStringBody::size(res.body());
    bhttp::response<bhttp::empty_body> headers{std::move(res.base())};
    headers.content_length(length);
    bhttp::response_serializer<bhttp::empty_body> sr{headers};
    sr.split(true);
    bhttp::write_header(socket, sr, ec);
}

// Tells the client why its request was refused; a closed or reset
// connection gets no answer. A request refused for its size gets an
// access-log line too.
void answerReadError(tcp::socket& socket, const bhttp::request_parser<bhttp::string_body>& parser,
                     const boost::beast::flat_buffer& buffer, const error_code& ec, const Router& router,
                     const std::string& peer) {
    const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
    const auto logged = [&](unsigned status) {
        const auto& m = parser.get();
        if (!m.method_string().empty()) {
            router.logUnreadRequest(status, m.method_string(), m.target(), peer);
            return;
        }
        // The parser refused the header before reading its request line;
        // that line is still at the front of the buffer.
        const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
        const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
        const auto space = line.find(' ');
        std::string_view method = line.substr(0, space);
        // Unlike the path, the method is logged unquoted: only a token will do.
        const bool token = !method.empty() && method.size() <= 32 &&
                           method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                                    "!#$%&'*+-.^_`|~") == std::string_view::npos;
        if (!token) method = "-";
        std::string_view target = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        target = target.substr(0, target.find(' '));
        router.logUnreadRequest(status, method, target, peer);
    };
    if (ec == bhttp::error::header_limit) {
        logged(431);
        writeStatusAndClose(socket, version, bhttp::status::request_header_fields_too_large,
                            "431 Request Header Fields Too Large");
    } else if (ec == bhttp::error::body_limit) {
        logged(413);
        writeStatusAndClose(socket, version, bhttp::status::payload_too_large, "413 Request Entity Too Large");
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        writeStatusAndClose(socket, version, bhttp::status::bad_request, "400 Bad Request");
}

Response answerOrFault(Router& router, const Request& req, const std::string& peer) {
    try {
        return router.serve(req, peer);
    } catch (...) {
        // The router had no recovery stage; keep the connection's task alive.
        Response res{bhttp::status::internal_server_error, req.version()};
        return res;
    }
}

void serveConnection(State& st, Connection& conn);

// How often an idle connection looks whether the server is shutting down.
// Shutting the socket down wakes the wait at once where the system allows
// it; Windows does not wake a waiting socket that way.
constexpr std::chrono::milliseconds kIdleShutdownCheck{200};

// True once the next request's first byte (or the end of the stream) is
// there; false when the server shuts down meanwhile or the wait fails.
bool waitForNextRequest(State& st, tcp::socket& socket) {
    const auto handle = static_cast<std::uintptr_t>(socket.native_handle());
    for (;;) {
        switch (platform::waitReadable(handle, kIdleShutdownCheck)) {
            case platform::SocketWait::readable: return true;
            case platform::SocketWait::failed: return false;
            case platform::SocketWait::timedOut: break;
        }
        std::lock_guard lock(st.mu);
        if (st.shuttingDown) return false;
    }
}

// The body of a connection's task: serves requests until the connection
// ends, then closes it and removes it from the server's set.
void runConnection(std::shared_ptr<State> st, std::shared_ptr<Connection> conn) {
    try {
        serveConnection(*st, *conn);
    } catch (...) {
        // Out of memory or the like: give up this connection only.
    }
    std::lock_guard lock(st->mu);
    conn->busy = false;
    conn->closed = true;
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
    st->conns.remove(conn);
    st->idle.notify_all();
}

void serveConnection(State& st, Connection& conn) {
    tcp::socket& socket = conn.socket;
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string() : remote.address().to_string();
    boost::beast::flat_buffer buffer;

    for (;;) {
        // Idle until the first byte of the next request arrives (unless a
        // pipelined request is already buffered).
        if (buffer.size() == 0 && !waitForNextRequest(st, socket)) break;
        {
            std::lock_guard lock(st.mu);
            if (st.shuttingDown) break;
            conn.busy = true;
        }

        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        try {
            bhttp::read_header(socket, buffer, parser, ec);
            if (!ec && boost::beast::iequals(parser.get()[bhttp::field::expect], "100-continue") &&
                !parser.is_done()) {
                bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, parser.get().version()};
                bhttp::write(socket, cont, ec);
            }
            if (!ec && !parser.is_done()) bhttp::read(socket, buffer, parser, ec);
        } catch (const std::length_error&) {
            // The parser keeps each field's size in 16 bits and throws for
            // a longer one (a big cookie, say): refused like a header over
            // the limit.
            ec = bhttp::error::header_limit;
        }
        if (ec) {
            answerReadError(socket, parser, buffer, ec, *st.router, peer);
            break;
        }

        Request req = parser.release();
        Response res = answerOrFault(*st.router, req, peer);
        // Handlers never ask for the connection to close; the client decides.
        const bool keepAlive = req.keep_alive();
        res.version(req.version());
        res.keep_alive(keepAlive);
        sendResponse(socket, res, req.method() == bhttp::verb::head, ec);
        if (ec || !keepAlive) break;

        std::lock_guard lock(st.mu);
        conn.busy = false;
        if (st.shuttingDown) break;
    }
}

}  // namespace

struct Server::Impl {
    std::shared_ptr<State> state;
};

Server::Server(std::shared_ptr<Router> router) : impl_(std::make_unique<Impl>()) {
    impl_->state = std::make_shared<State>(std::move(router));
}

Server::~Server() = default;

Error Server::serve(std::shared_ptr<Listener> listener) {
    const std::shared_ptr<State> st = impl_->state;
    {
        std::lock_guard lock(st->mu);
        if (st->shuttingDown) {
            error_code ignored;
            listener->acceptor.close(ignored);
            return serverClosedError();
        }
        st->listener = listener;
    }

    Listener& l = *listener;
    Error result;
    auto backoff = std::chrono::milliseconds(0);
    std::function<void()> acceptNext;

    auto onAccept = [&](const error_code& ec, tcp::socket socket) {
        if (ec) {
            std::lock_guard lock(st->mu);
            if (st->shuttingDown) {
                result = serverClosedError();
                return;
            }
            if (!isTransientAcceptError(ec)) {
                result = Error("accept tcp " + l.address + ": " + ec.message(),
                               std::error_code(ec.value(), ec.category()));
                error_code ignored;
                l.acceptor.close(ignored);
                return;
            }
            // Out of descriptors and the like: wait a little and try again
            // rather than end serving.
            backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
            l.retry.expires_after(backoff);
            l.retry.async_wait([&](const error_code&) { acceptNext(); });
            return;
        }
        backoff = std::chrono::milliseconds(0);
        auto conn = std::make_shared<Connection>(std::move(socket));
        {
            std::lock_guard lock(st->mu);
            if (st->shuttingDown) {
                error_code ignored;
                conn->socket.close(ignored);
                result = serverClosedError();
                return;
            }
            st->conns.push_back(conn);
        }
        try {
            std::thread(runConnection, st, conn).detach();
        } catch (const std::system_error&) {
            // No thread to serve it: drop this connection, keep accepting.
            std::lock_guard lock(st->mu);
            error_code ignored;
            conn->closed = true;
            conn->socket.close(ignored);
            st->conns.remove(conn);
            st->idle.notify_all();
        }
        acceptNext();
    };
    acceptNext = [&] {
        {
            std::lock_guard lock(st->mu);
            if (st->shuttingDown) {
                result = serverClosedError();
                return;
            }
        }
        l.acceptor.async_accept(st->connIo, onAccept);
    };

    acceptNext();
    l.io.run();
    l.io.restart();
    return result;
}

MaybeError Server::shutdown(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::shared_ptr<State> st = impl_->state;
    std::unique_lock lock(st->mu);
    st->shuttingDown = true;
    if (auto l = st->listener) {
        // The acceptor belongs to the serving task's context; close it there.
        // The handler only ever runs inside serve(), which holds the listener.
        asio::post(l->io, [lp = l.get()] {
            error_code ignored;
            lp->acceptor.cancel(ignored);
            lp->acceptor.close(ignored);
            lp->retry.cancel();
        });
    }
    for (const auto& c : st->conns)
        if (!c->busy) shutDownSocket(*c);
    // Busy connections close themselves once their answer is written.
    if (!st->idle.wait_until(lock, deadline, [&] { return st->conns.empty(); }))
        return Error("context deadline exceeded", std::make_error_code(std::errc::timed_out));
    return std::nullopt;
}

}  // namespace tamrix::http
