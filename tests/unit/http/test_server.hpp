#pragma once
// A real server on 127.0.0.1:<free port> and a real HTTP/1.x client for it.
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.hpp"
#include "http/context.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace tamrix::testing {

// Serves `router` on its own thread until shutdown() or destruction.
class RunningServer {
public:
    explicit RunningServer(std::shared_ptr<http::Router> router, http::ServerOptions options = {});
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    unsigned short port() const noexcept { return port_; }
    http::Server& server() noexcept { return *server_; }
    MaybeError shutdown(std::chrono::milliseconds timeout) { return server_->shutdown(timeout); }
    // The error serve() ended with; waits for it.
    Error serveResult();

private:
    std::unique_ptr<http::Server> server_;
    unsigned short port_ = 0;
    std::future<Error> served_;
};

struct Header {
    std::string name;
    std::string value;
};

// One connection to the test server; requests go one after another on it.
class HttpClient {
public:
    explicit HttpClient(unsigned short port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends a request and reads its answer (a HEAD answer without a body).
    // Throws on connection failures.
    http::Response request(std::string_view method, std::string_view target,
                           std::initializer_list<Header> headers = {}, std::string body = {},
                           unsigned version = 11);
    // Sends bytes as they are.
    void sendRaw(std::string_view bytes);
    // Reads one answer to a request sent with sendRaw.
    http::Response readResponse(bool head = false);
    // Everything the server sends until it closes the connection, as text.
    std::string readUntilClosed();
    // True when the server has closed the connection (blocks until it does
    // or until data arrives).
    bool closedByServer();
    // The socket's own handle, to poll it.
    int nativeHandle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
http::Response fetch(unsigned short port, std::string_view method, std::string_view target,
                     std::initializer_list<Header> headers = {});

}  // namespace tamrix::testing
