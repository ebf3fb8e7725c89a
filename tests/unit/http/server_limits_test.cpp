// The limits the server puts on what a client sends, through the real server
// on loopback with shortened deadlines: slow or silent clients, transfer
// codings it will not frame, framing by other sites, the bound on open
// connections; and what stopping the server does to connections still open.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "log/log.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"
#include "web/frontend.hpp"

#ifdef __linux__
#include <filesystem>
#endif

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::LineCapture;
using testing::RunningServer;

// Short enough for a quick test, long enough for a busy machine to send a
// whole request before it passes.
constexpr auto kShortDeadline = 1s;
constexpr std::size_t kConnectionBound = 3;

http::ServerOptions shortDeadlines() {
    http::ServerOptions o;
    o.firstByteTimeout = kShortDeadline;
    o.headerTimeout = kShortDeadline;
    o.bodyStallTimeout = kShortDeadline;
    o.idleTimeout = kShortDeadline;
    return o;
}

// Default deadlines (held connections stay open), few connections.
http::ServerOptions smallBound() {
    http::ServerOptions o;
    o.maxConnections = kConnectionBound;
    o.reservedConnections = 0;
    return o;
}

// The system's shape: access log, recovery, browser guard, API routes and
// the UI as the no-route handler; /api/hidden counts the requests that reach it.
std::shared_ptr<http::Router> limitsRouter(LineCapture& accessLog, std::atomic<int>& hiddenRuns) {
    auto router = std::make_shared<http::Router>();
    router->useAccessLog(accessLog.sink(), false);
    router->useRecovery();
    router->useBrowserGuard();
    auto api = router->group("/api");
    api.GET("/fast", [](http::Context& c) { http::returnOk(c); });
    api.POST("/echo", [](http::Context& c) { c.write(200, "text/plain", c.request().body()); });
    api.GET("/hidden", [&hiddenRuns](http::Context& c) {
        ++hiddenRuns;
        http::returnOk(c);
    });
    web::FileTree tree;
    EXPECT_FALSE(tree.addFile("index.html", "<!doctype html><title>ui</title>"));
    web::installFrontend(*router, std::move(tree));
    return router;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string kHidden = "GET /api/hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct LimitCase {
    const char* name;
    std::string raw;          // sent at once after connecting ("" sends nothing)
    std::string statusLine;   // the first answer's status line, "" for no answer at all
    std::size_t answers;      // answers before the server closes
    std::string accessLine;   // part of the refusal's access-log line, "" for none
    std::string warning;      // part of a WARN line, "" for none
    int hiddenRuns = 0;       // how often a request after it reached a handler
    bool holdTheBound = false;  // on a server whose few connections are taken first
};

TEST(ServerLimitsTest, RefusesOrClosesEachCaseAsTheTableSays) {
    const std::string h = "Host: 127.0.0.1\r\n";
    const std::string post = "POST /api/echo HTTP/1.1\r\n" + h;
    const std::string crossFrame = "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe\r\n";
    const std::vector<LimitCase> cases = {
        // Deadlines
        {"partial header", "GET /api/fast HTTP/1.1\r\n" + h, "HTTP/1.1 408 Request Timeout", 1,
         R"(| 408 |)", ""},
        {"partial request line", "GET /api/fa", "HTTP/1.1 408 Request Timeout", 1, R"(GET      "/api/fa")", ""},
        {"nothing at all", "", "", 0, "", "WARN closed a connection that sent no request"},
        {"stalled body", post + "Content-Length: 10\r\n\r\nabc", "HTTP/1.1 408 Request Timeout", 1,
         R"(| 408 |)", ""},
        {"stalled chunked body", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhe", "HTTP/1.1 408 Request Timeout",
         1, R"(POST     "/api/echo")", ""},
        {"idle keep-alive", "GET /api/fast HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK", 1, "", ""},
        // Transfer codings: refused, and the bytes after the header never
        // become a second request.
        {"xchunked with Content-Length 0", post + "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n\r\n" + kHidden,
         "HTTP/1.1 501 Not Implemented", 1, R"(| 501 |)", ""},
        {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n" + kHidden, "HTTP/1.1 501 Not Implemented", 1,
         R"(POST     "/api/echo")", ""},
        {"gzip under chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + kHidden,
         "HTTP/1.1 501 Not Implemented", 1, R"(| 501 |)", ""},
        {"identity", post + "Transfer-Encoding: identity\r\n\r\n" + kHidden, "HTTP/1.1 400 Bad Request", 1,
         R"(| 400 |)", ""},
        {"identity with Content-Length 0", post + "Transfer-Encoding: identity\r\nContent-Length: 0\r\n\r\n" + kHidden,
         "HTTP/1.1 400 Bad Request", 1, R"(| 400 |)", ""},
        {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + kHidden,
         "HTTP/1.1 400 Bad Request", 1, R"(| 400 |)", ""},
        {"chunked, identity with Content-Length 0",
         post + "Transfer-Encoding: chunked, identity\r\nContent-Length: 0\r\n\r\n" + kHidden,
         "HTTP/1.1 400 Bad Request", 1, R"(| 400 |)", ""},
        {"empty coding", post + "Transfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n" + kHidden, "HTTP/1.1 400 Bad Request",
         1, R"(| 400 |)", ""},
        {"chunked on HTTP/1.0", "POST /api/echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden,
         "HTTP/1.0 400 Bad Request", 1, R"(| 400 |)", ""},
        // The parser itself refuses these before the header is whole.
        {"Content-Length before xchunked", post + "Content-Length: 0\r\nTransfer-Encoding: xchunked\r\n\r\n" + kHidden,
         "HTTP/1.1 400 Bad Request", 1, "", ""},
        {"chunked with Content-Length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + kHidden,
         "HTTP/1.1 400 Bad Request", 1, "", ""},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden,
         "HTTP/1.1 400 Bad Request", 1, "", ""},
        // A chunked body is read whole and the next request is served.
        {"chunked, then another request",
         post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
             "GET /api/hidden HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK", 2, "", "", 1},
        // Framing by another site, UI and API alike.
        {"UI page in a cross-site iframe", "GET /devices HTTP/1.1\r\n" + h + crossFrame + "Connection: close\r\n\r\n",
         "HTTP/1.1 403 Forbidden", 1, R"(| 403 |)", ""},
        {"API in a cross-site object",
         "GET /api/fast HTTP/1.1\r\n" + h + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: object\r\n"
             "Connection: close\r\n\r\n",
         "HTTP/1.1 403 Forbidden", 1, R"(| 403 |)", ""},
        {"UI page embedded by a foreign origin",
         "GET / HTTP/1.1\r\n" + h + "Origin: http://evil.example\r\nSec-Fetch-Dest: embed\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403 Forbidden", 1, R"(| 403 |)", ""},
        {"UI page in a frame of its own site",
         "GET /devices HTTP/1.1\r\n" + h + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: frame\r\n"
             "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK", 1, R"(| 200 |)", ""},
        {"UI page opened from another site",
         "GET /devices HTTP/1.1\r\n" + h + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: document\r\n"
             "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK", 1, R"(| 200 |)", ""},
        // One connection past the bound.
        {"past the connection bound", "GET /api/fast HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 503 Service Unavailable",
         1, "", "WARN refused a connection: too many open connections", 0, true},
    };

    LineCapture accessLog;
    LineCapture logLines;
    log::setSinkForTesting(logLines.sink());
    std::atomic<int> hiddenRuns{0};
    {
        const auto router = limitsRouter(accessLog, hiddenRuns);
        RunningServer shortServer(router, shortDeadlines());
        RunningServer boundServer(router, smallBound());
        for (const LimitCase& tc : cases) {
            RunningServer& server = tc.holdTheBound ? boundServer : shortServer;
            SCOPED_TRACE(tc.name);
            accessLog.take();
            logLines.take();
            hiddenRuns = 0;
            std::vector<std::unique_ptr<HttpClient>> held;
            if (tc.holdTheBound) {
                for (std::size_t i = 0; i < kConnectionBound; ++i) {
                    held.push_back(std::make_unique<HttpClient>(server.port()));
                    ASSERT_EQ(held.back()->request("GET", "/api/fast").result_int(), 200);
                }
                accessLog.take();
            }

            HttpClient client(server.port());
            if (!tc.raw.empty()) client.sendRaw(tc.raw);
            const std::string received = client.readUntilClosed();

            if (tc.statusLine.empty()) {
                EXPECT_EQ(received, "");
            } else {
                EXPECT_EQ(received.substr(0, tc.statusLine.size()), tc.statusLine) << received;
            }
            EXPECT_EQ(countOf(received, "HTTP/1."), tc.answers) << received;
            if (tc.answers == 1 && tc.statusLine.find(" 200 ") == std::string::npos) {
                EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << received;
            }
            EXPECT_EQ(hiddenRuns.load(), tc.hiddenRuns);

            const auto logged = accessLog.take();
            if (tc.accessLine.empty()) {
                // Only answered requests are in the access log.
                for (const auto& line : logged) EXPECT_NE(line.find("| 200 |"), std::string::npos) << line;
            } else {
                ASSERT_EQ(logged.size(), 1u);
                EXPECT_NE(logged[0].find(tc.accessLine), std::string::npos) << logged[0];
            }
            const auto warnings = logLines.take();
            if (tc.warning.empty()) {
                EXPECT_TRUE(warnings.empty()) << warnings.front();
            } else {
                ASSERT_EQ(warnings.size(), 1u);
                EXPECT_NE(warnings[0].find(tc.warning), std::string::npos) << warnings[0];
                EXPECT_NE(warnings[0].find("client=127.0.0.1"), std::string::npos) << warnings[0];
            }

            if (tc.holdTheBound) {
                // A held connection that ends gives its place to a new one.
                held.front()->request("GET", "/api/fast", {{"Connection", "close"}});
                EXPECT_TRUE(held.front()->closedByServer());
                HttpClient next(server.port());
                EXPECT_EQ(next.request("GET", "/api/fast").result_int(), 200);
            }
        }
    }
    log::setSinkForTesting(nullptr);
}

// ---- stopping ----

// An asynchronous route whose answer the test gives (or never gives).
struct HeldAnswer {
    std::promise<void> entered;
    std::mutex mu;
    std::shared_ptr<http::Context> context;
    std::function<void()> done;

    http::AsyncHandler handler() {
        return [this](std::shared_ptr<http::Context> c, std::function<void()> d) {
            {
                std::lock_guard lock(mu);
                context = std::move(c);
                done = std::move(d);
            }
            entered.set_value();
        };
    }
    void answer(std::string text) {
        std::lock_guard lock(mu);
        context->write(200, "text/plain", std::move(text));
        done();
    }
};

std::size_t threadCount() {
#ifdef __linux__
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
#else
    return 0;
#endif
}

// A server the test destroys itself (RunningServer drains before it does).
struct OwnServer {
    explicit OwnServer(std::shared_ptr<http::Router> router)
        : server(std::make_unique<http::Server>(std::move(router))) {
        auto listener = http::listenTcp("127.0.0.1:0");
        if (!listener) throw std::runtime_error(listener.error().message());
        const std::string address = http::listenerAddress(**listener);
        port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
        served = std::async(std::launch::async, [s = server.get(), l = *listener] { return s->serve(l); });
    }
    std::unique_ptr<http::Server> server;
    unsigned short port = 0;
    std::future<Error> served;
};

TEST(ServerStopTest, DestroyingAfterATimedOutDrainClosesWaitingConnectionsAndLeavesNoThread) {
    // A first thread makes a sanitizer start its own helper thread, which
    // then stays: counted before, so it is no difference afterwards.
    std::thread([] {}).join();
    const std::size_t threadsBefore = threadCount();
    HeldAnswer held;
    auto router = std::make_shared<http::Router>();
    router->handleAsync("GET", "/held", held.handler());
    router->handle("GET", "/fast", [](http::Context& c) { c.write(200, "text/plain", "fast"); });
    OwnServer own(router);
    auto& server = own.server;
    const unsigned short port = own.port;

    HttpClient idle(port);
    ASSERT_EQ(idle.request("GET", "/fast").body(), "fast");
    HttpClient waiting(port);
    waiting.sendRaw("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    held.entered.get_future().wait();

    const MaybeError drained = server->shutdown(50ms);
    ASSERT_TRUE(drained.has_value());
    EXPECT_EQ(drained->message(), "context deadline exceeded");
    EXPECT_TRUE(http::isServerClosed(own.served.get()));
    EXPECT_TRUE(idle.closedByServer());

    server.reset();
    // The waiting request's connection is closed without an answer, and its
    // handler may still answer (into nowhere) afterwards.
    EXPECT_EQ(waiting.readUntilClosed(), "");
    held.answer("too late");
#ifdef __linux__
    // The serving task's thread may take a moment to leave after its result.
    for (int i = 0; i < 200 && threadCount() != threadsBefore; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threadCount(), threadsBefore);
#endif
}

TEST(ServerStopTest, DestroyingWaitsForARunningSynchronousHandlerThenClosesItsConnection) {
    std::promise<void> entered;
    std::promise<void> release;
    auto router = std::make_shared<http::Router>();
    router->handle("GET", "/slow", [&](http::Context& c) {
        entered.set_value();
        release.get_future().wait();
        c.write(200, "text/plain", "slow");
    });
    OwnServer own(router);
    HttpClient busy(own.port);
    busy.sendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    entered.get_future().wait();
    ASSERT_TRUE(own.server->shutdown(10ms).has_value());
    EXPECT_TRUE(http::isServerClosed(own.served.get()));

    auto destroyed = std::async(std::launch::async, [&] { own.server.reset(); });
    // The handler still runs; the destruction waits for it.
    EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    destroyed.get();
    EXPECT_EQ(busy.readUntilClosed(), "");
}

TEST(ServerStopTest, GracefulDrainWaitsForAnAsynchronousAnswer) {
    HeldAnswer held;
    auto router = std::make_shared<http::Router>();
    router->handleAsync("GET", "/held", held.handler());
    RunningServer server(router);
    HttpClient waiting(server.port());
    auto answer = std::async(std::launch::async, [&] { return waiting.request("GET", "/held"); });
    held.entered.get_future().wait();

    auto drained = std::async(std::launch::async, [&] { return server.shutdown(30s); });
    EXPECT_EQ(drained.wait_for(100ms), std::future_status::timeout);
    held.answer("held");
    EXPECT_EQ(answer.get().body(), "held");
    EXPECT_TRUE(waiting.closedByServer());
    EXPECT_FALSE(drained.get().has_value());
}

}  // namespace
}  // namespace tamrix
