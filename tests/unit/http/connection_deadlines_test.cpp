// What keeps a connection from holding its place for ever, through the real
// server on loopback: a request trickled byte by byte ends at its total
// deadline, an answer the client never reads at the write deadline, and the
// places kept for the program's own pages serve the page through a flood of
// other connections; past the bound the answer is the 503 envelope.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "log/log.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::LineCapture;
using testing::RunningServer;

std::shared_ptr<http::Router> smallRouter() {
    auto router = std::make_shared<http::Router>();
    router->useBrowserGuard();
    router->handle("GET", "/api/fast", [](http::Context& c) { http::returnOk(c); });
    router->handle("POST", "/api/echo", [](http::Context& c) { c.write(200, "text/plain", c.request().body()); });
    router->handle("GET", "/api/big", [](http::Context& c) { c.write(200, "text/plain", std::string(64 << 20, 'x')); });
    return router;
}

// True once the server has sent something (or closed) on the client's socket.
bool serverSpoke(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The request sent a byte at a time, 50 ms apart, until the server answers;
// what the server sent then.
std::string trickle(unsigned short port, const std::string& request, int& sent) {
    HttpClient client(port);
    sent = 0;
    for (const char byte : request) {
        if (serverSpoke(client.nativeHandle())) break;
        client.sendRaw(std::string_view(&byte, 1));
        ++sent;
        std::this_thread::sleep_for(50ms);
    }
    return client.readUntilClosed();
}

TEST(ConnectionDeadlines, ATrickledRequestEndsAtItsTotalDeadline) {
    const std::string h = "Host: 127.0.0.1\r\n";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        // Each byte is progress: only the deadline from the first byte ends it.
        {"header", "GET /api/fast HTTP/1.1\r\n" + h + "X-Padding: " + std::string(400, 'p') + "\r\n\r\n"},
        {"body", "POST /api/echo HTTP/1.1\r\n" + h + "Content-Length: 400\r\n\r\n" + std::string(400, 'b')},
    };
    http::ServerOptions o;
    o.headerTimeout = 1s;
    o.requestTimeout = 2s;
    o.bodyStallTimeout = 30s;  // never reached: every byte is progress
    RunningServer server(smallRouter(), o);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        int sent = 0;
        const std::string answer = trickle(server.port(), tc.request, sent);
        EXPECT_EQ(answer.substr(0, 29), "HTTP/1.1 408 Request Timeout\r") << answer;
        EXPECT_LT(static_cast<std::size_t>(sent), tc.request.size());
        EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer;
    }
}

TEST(ConnectionDeadlines, AClientThatNeverReadsItsAnswerFreesItsPlace) {
    http::ServerOptions o;
    o.maxConnections = 1;
    o.reservedConnections = 0;
    o.writeTimeout = 1s;
    RunningServer server(smallRouter(), o);
    HttpClient stuck(server.port());
    stuck.sendRaw("GET /api/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The one place is the stuck client's until its answer's deadline; then
    // a new client is served. (Asked again until then: 503 meanwhile.)
    unsigned status = 0;
    for (int attempt = 0; attempt < 300 && status != 200; ++attempt) {
        HttpClient next(server.port());
        status = next.request("GET", "/api/fast", {{"Connection", "close"}}).result_int();
        if (status != 200) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 200u);
}

// Connections of another program that trickle their bodies take every place
// but the kept ones; the page of the program itself is still served there,
// anyone else is refused with the envelope and a line in the log.
TEST(ConnectionPlaces, KeptPlacesServeTheOwnPageThroughATrickleFlood) {
    LineCapture logLines;
    log::setSinkForTesting(logLines.sink());
    {
        http::ServerOptions o;
        o.maxConnections = 8;
        o.reservedConnections = 2;
        RunningServer server(smallRouter(), o);
        const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";

        // The flood: ten connections, each sending a body it never finishes.
        std::vector<std::unique_ptr<HttpClient>> flood;
        for (int i = 0; i < 10; ++i) {
            flood.push_back(std::make_unique<HttpClient>(server.port()));
            flood.back()->sendRaw("POST /api/echo HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\nab");
        }
        // Past the six general places each is refused at once.
        for (std::size_t i = 6; i < flood.size(); ++i) {
            const std::string answer = flood[i]->readUntilClosed();
            EXPECT_EQ(answer.substr(0, 33), "HTTP/1.1 503 Service Unavailable\r") << answer;
            EXPECT_NE(answer.find("Retry-After: 5\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find("\r\n\r\n{\"code\":503,\"msg\":\"too many connections\"}"), std::string::npos)
                << answer;
        }
        std::atomic<bool> stop{false};
        std::thread trickler([&] {
            while (!stop) {
                for (std::size_t i = 0; i < 6; ++i) {
                    try {
                        flood[i]->sendRaw("c");
                    } catch (const std::exception&) {
                    }
                }
                std::this_thread::sleep_for(100ms);
            }
        });

        // The page, again and again, as the browser asks.
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            HttpClient page(server.port());
            const auto res = page.request("GET", "/api/fast",
                                          {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                           {"Sec-Fetch-Site", "same-origin"},
                                           {"Connection", "close"}});
            EXPECT_EQ(res.result_int(), 200u);
        }
        // Anyone else on a kept place: the envelope.
        HttpClient other(server.port());
        const auto refused = other.request("GET", "/api/fast", {{"Host", "127.0.0.1"}});
        EXPECT_EQ(refused.result_int(), 503u);
        EXPECT_EQ(refused.body(), R"({"code":503,"msg":"too many connections"})");
        EXPECT_EQ(refused[http::bhttp::field::retry_after], "5");
        stop = true;
        trickler.join();
    }
    log::setSinkForTesting(nullptr);
    bool warned = false;
    for (const auto& line : logLines.take())
        warned = warned || line.find("WARN refused a") != std::string::npos;
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tamrix
