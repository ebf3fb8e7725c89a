#pragma once
// Plain HTTP/1.x server: one task per connection (so a handler that blocks for
// minutes delays nobody else), keep-alive, no time-outs, graceful shutdown
// under a deadline.
#include <chrono>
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

class Server {
public:
    explicit Server(std::shared_ptr<Router> router);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Accepts and serves connections until shutdown() or an accept failure;
    // returns the error serving ended with (isServerClosed() after shutdown).
    Error serve(std::shared_ptr<Listener> listener);

    // Stops accepting, closes idle connections and waits for busy ones to go
    // idle; returns a deadline-exceeded error if they have not by `timeout`.
    MaybeError shutdown(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::http
