// The listener, the accept loop and the pool of the server; what happens on
// each connection is in http/connection.cpp.
#include "http/server.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/connection.hpp"
#include "http/server_core.hpp"
#include "log/log.hpp"

namespace tamrix::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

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

namespace detail {

void WarningLimiter::warn(std::string_view message, const std::string& client, std::string_view detailKey,
                          std::int64_t detail) {
    std::int64_t leftOut = 0;
    {
        std::lock_guard lock(mu_);
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < std::chrono::seconds(1)) {
            ++leftOut_;
            return;
        }
        last_ = now;
        leftOut = std::exchange(leftOut_, 0);
    }
    if (leftOut == 0) {
        log::warn(message, {{"client", client}, {std::string(detailKey), detail}});
    } else {
        log::warn(message, {{"client", client}, {std::string(detailKey), detail}, {"not_logged", leftOut}});
    }
}

void ServerCore::removeLocked(const std::shared_ptr<Connection>& c, bool servedConnection) {
    if (conns.erase(c) == 0) return;
    --(servedConnection ? served : refusing);
    drained.notify_all();
    if (shuttingDown && conns.empty()) work.reset();
}

}  // namespace detail

namespace {

// Connections answered 503 at once beyond the bound; past this many more are
// closed without an answer.
constexpr std::size_t kMaxRefusing = 64;

void runPool(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            // A completion failed (out of memory, say); the others go on.
        }
    }
}

}  // namespace

struct Server::Impl {
    std::shared_ptr<detail::ServerCore> core;
    std::mutex poolMu;
    std::vector<std::thread> pool;

    // Joins the pool's threads, except the calling one when it is one of them.
    void joinPool() {
        std::lock_guard lock(poolMu);
        for (auto& t : pool) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();  // destroyed from one of its own handlers: it ends on return
                continue;
            }
            t.join();
        }
        pool.clear();
    }

    // Closes the listener on its own context; serve() returns once it has.
    void closeListenerLocked() {
        if (auto l = listener) {
            asio::post(l->io, [lp = l.get()] {
                error_code ignored;
                lp->acceptor.cancel(ignored);
                lp->acceptor.close(ignored);
                lp->retry.cancel();
            });
        }
    }
    std::shared_ptr<Listener> listener;  // guarded by core->mu
};

Server::Server(std::shared_ptr<Router> router, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    if (options.threads == 0) options.threads = 1;
    auto core = std::make_shared<detail::ServerCore>(std::move(router), options);
    core->work.emplace(asio::make_work_guard(core->io));
    impl_->core = core;
    for (unsigned i = 0; i < options.threads; ++i) impl_->pool.emplace_back(runPool, std::ref(core->io));
}

Server::~Server() {
    const auto core = impl_->core;
    {
        std::lock_guard lock(core->mu);
        core->shuttingDown = true;
        impl_->closeListenerLocked();
    }
    // A synchronous handler still running is waited for here.
    core->io.stop();
    impl_->joinPool();
    {
        std::lock_guard lock(core->mu);
        core->stopped = true;
        core->work.reset();
        for (const auto& c : core->conns) c->closeSocketStopped();
    }
    // What the pool left queued now completes here: every connection sees
    // the stop and ends. One waiting for an asynchronous handler ends when
    // the handler answers.
    core->io.restart();
    try {
        core->io.run();
    } catch (...) {
    }
    std::lock_guard lock(core->mu);
    core->conns.clear();
}

Error Server::serve(std::shared_ptr<Listener> listener) {
    const std::shared_ptr<detail::ServerCore> core = impl_->core;
    {
        std::lock_guard lock(core->mu);
        if (core->shuttingDown) {
            error_code ignored;
            listener->acceptor.close(ignored);
            return serverClosedError();
        }
        impl_->listener = listener;
        core->ownAddress = listener->address;
    }

    Listener& l = *listener;
    Error result;
    auto backoff = std::chrono::milliseconds(0);
    std::function<void()> acceptNext;

    auto onAccept = [&](const error_code& ec, detail::Socket socket) {
        if (ec) {
            std::lock_guard lock(core->mu);
            if (core->shuttingDown) {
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
            if (ec == asio::error::no_descriptors)
                core->overloadWarning.warn("cannot accept a connection: too many open files", {}, "limit",
                                           static_cast<std::int64_t>(core->options.maxConnections));
            backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
            l.retry.expires_after(backoff);
            l.retry.async_wait([&](const error_code&) { acceptNext(); });
            return;
        }
        backoff = std::chrono::milliseconds(0);
        {
            std::lock_guard lock(core->mu);
            if (core->shuttingDown) {
                error_code ignored;
                socket.close(ignored);
                result = serverClosedError();
                return;
            }
            const std::size_t bound = core->options.maxConnections;
            const std::size_t reserve = std::min(core->options.reservedConnections, bound / 2);
            const bool overloaded = core->served >= bound;
            // Past the general share only the program's own pages are served.
            const bool reserved = !overloaded && core->served >= bound - reserve;
            std::string client;
            if (overloaded) {
                error_code failed;
                const auto remote = socket.remote_endpoint(failed);
                if (!failed) client = remote.address().to_string();
            }
            // Logged before the refusal is answered, so that the line is
            // there once the client has its answer.
            if (overloaded)
                core->overloadWarning.warn("refused a connection: too many open connections", client, "limit",
                                           static_cast<std::int64_t>(core->options.maxConnections));
            if (overloaded && core->refusing >= kMaxRefusing) {
                // Already answering many: this one gets no answer at all.
                error_code ignored;
                socket.close(ignored);
            } else {
                auto conn = std::make_shared<detail::Connection>(core, std::move(socket), !overloaded, reserved);
                core->conns.insert(conn);
                ++(overloaded ? core->refusing : core->served);
                asio::post(conn->executor(), [conn, overloaded] {
                    if (overloaded) {
                        conn->refuseOverloaded();
                    } else {
                        conn->start();
                    }
                });
            }
        }
        acceptNext();
    };
    acceptNext = [&] {
        {
            std::lock_guard lock(core->mu);
            if (core->shuttingDown) {
                result = serverClosedError();
                return;
            }
        }
        l.acceptor.async_accept(asio::make_strand(core->io), onAccept);
    };

    acceptNext();
    l.io.run();
    l.io.restart();
    return result;
}

MaybeError Server::shutdown(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto core = impl_->core;
    {
        std::unique_lock lock(core->mu);
        core->shuttingDown = true;
        impl_->closeListenerLocked();
        for (const auto& c : core->conns)
            asio::post(c->executor(), [c] { c->closeIfIdle(); });
        if (core->conns.empty()) core->work.reset();
        // Busy connections close themselves once their answer is written.
        if (!core->drained.wait_until(lock, deadline, [&] { return core->conns.empty(); }))
            return Error("context deadline exceeded", std::make_error_code(std::errc::timed_out));
    }
    // Nothing is left for the pool: its threads have ended or are ending.
    impl_->joinPool();
    return std::nullopt;
}

}  // namespace tamrix::http
