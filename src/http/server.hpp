#pragma once
// Plain HTTP/1.x server: asynchronous connections on a small fixed pool of
// threads (an idle connection costs no thread), keep-alive, deadlines on
// slow or silent clients, a bound on open connections, and graceful shutdown
// under a deadline.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "http/router.hpp"

namespace tamrix::http {

class Listener;  // a bound, listening TCP socket

// Binds and listens on "host:port" (port 0: the system picks one).
Result<std::shared_ptr<Listener>> listenTcp(std::string_view hostPort);
// The address the socket actually got, as "127.0.0.1:8081".
std::string listenerAddress(const Listener& l);

// The error serve() returns after shutdown() closed the listener.
bool isServerClosed(const Error& e);

struct ServerOptions {
    // Threads that run every connection and every synchronous handler.
    unsigned threads = 2;
    // Open connections served at once; one more is answered 503 and closed.
    std::size_t maxConnections = 2048;
    // Of those, the last this many serve only requests of the program's own
    // pages (see isOwnPageRequest), so that a flood of other connections
    // leaves room for them; a request of anyone else on one is answered 503.
    // More than half the bound counts as half of it.
    std::size_t reservedConnections = 64;
    // A new connection that sends nothing for this long is closed.
    std::chrono::milliseconds firstByteTimeout{std::chrono::seconds(30)};
    // A request's header must be complete this long after its first byte.
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(30)};
    // On a reserved place the header must be complete this long after the
    // connection opened: a browser sends it at once.
    std::chrono::milliseconds reservedHeaderTimeout{std::chrono::seconds(2)};
    // A request body that makes no progress for this long is given up.
    std::chrono::milliseconds bodyStallTimeout{std::chrono::seconds(30)};
    // The whole request, body included, must be in this long after its first byte.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    // An answer not taken by the client this long after writing it began
    // ends the connection.
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
    // A keep-alive connection between requests is closed after this long.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
};

class Server {
public:
    explicit Server(std::shared_ptr<Router> router, ServerOptions options = {});
    // Stops accepting, stops the pool and joins its threads: a synchronous
    // handler still running is waited for, and every connection still open
    // (one whose asynchronous handler has not answered yet included) is
    // closed without an answer.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Accepts connections until shutdown() or an accept failure; returns the
    // error serving ended with (isServerClosed() after shutdown). Accepting
    // runs on the calling thread; the connections run on the pool.
    Error serve(std::shared_ptr<Listener> listener);

    // Stops accepting, closes idle connections and waits for busy ones to
    // answer and close; returns a deadline-exceeded error if they have not by
    // `timeout`. The busy ones then carry on and close when they have
    // answered. Once no connection is left the pool's threads end.
    MaybeError shutdown(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::http
