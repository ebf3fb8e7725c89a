// The server's connection handling over real loopback sockets: one task per
// connection, keep-alive, HEAD, refused requests and graceful shutdown.
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

using testing::fetch;
using testing::HttpClient;
using testing::RunningServer;
namespace bhttp = boost::beast::http;

// A handler that blocks inside a request until the test opens the gate.
class Gate {
public:
    // Signals arrival before blocking, so a test that has returned from waitUntilEntered() knows
    // the handler is running and held. A promise can be set only once: a second request through
    // the same gate would throw std::future_error here, so each gate serves one slow request.
    void pass() {
        entered_.set_value();
        opened_.wait();
    }
    // Works whether the handler has arrived already or not, because the promise stores the signal.
    // get_future() may be called once per promise, so this is a one-time call as well.
    void waitUntilEntered() { entered_.get_future().wait(); }
    void open() { open_.set_value(); }

private:
    std::promise<void> entered_;
    std::promise<void> open_;
    // Initialised from open_, so it must stay declared after it: members are built in declaration
    // order.
    std::shared_future<void> opened_ = open_.get_future().share();
};

// The /slow handler keeps the raw pointer, so the gate must outlive the server. The tests ensure
// this by declaring the Gate before the RunningServer, which is then destroyed first. Passing
// nullptr is fine for tests that never request /slow.
std::shared_ptr<http::Router> routerWith(Gate* gate) {
    auto router = std::make_shared<http::Router>();
    const auto fast = [](http::Context& c) { c.write(200, "text/plain", "fast"); };
    router->handle("GET", "/fast", fast);
    // HEAD has its own route with the same handler, which writes the body "fast" here too; the
    // HEAD test expects the server to drop those bytes and keep their length.
    router->handle("HEAD", "/fast", fast);
    router->handle("GET", "/slow", [gate](http::Context& c) {
        gate->pass();
        c.write(200, "text/plain", "slow");
    });
    router->handle("POST", "/echo", [](http::Context& c) { c.write(200, "text/plain", c.request().body()); });
    router->handle("GET", "/throw", [](http::Context&) { throw std::runtime_error("no recovery stage"); });
    return router;
}

// Runs on another thread because the answer cannot come before the gate opens. The client is
// captured by reference and must outlive the future, whose destructor waits for the request to
// end.
std::future<http::Response> slowRequestOn(HttpClient& client) {
    return std::async(std::launch::async, [&client] { return client.request("GET", "/slow"); });
}

TEST(ServerTest, BlockedHandlerDoesNotDelayAnotherConnection) {
    Gate gate;
    RunningServer server(routerWith(&gate));
    HttpClient slowClient(server.port());
    auto slow = slowRequestOn(slowClient);
    // Without this wait the fast request could be answered before the slow one reached its
    // handler, and the test would prove nothing.
    gate.waitUntilEntered();

    // Answered while the other request is still held inside its handler.
    EXPECT_EQ(fetch(server.port(), "GET", "/fast").body(), "fast");

    // Must come before slow.get(), which would otherwise wait forever for a handler that is still
    // held.
    gate.open();
    EXPECT_EQ(slow.get().body(), "slow");
}

TEST(ServerTest, ManyIdleKeepAliveConnectionsDoNotStarveNewOnes) {
    RunningServer server(routerWith(nullptr));
    std::vector<std::unique_ptr<HttpClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<HttpClient>(server.port()));
        // A full exchange proves that the server has accepted this connection and is serving it;
        // connecting alone could leave it in the listen backlog. The vector then keeps all 200
        // sockets open.
        ASSERT_EQ(idle.back()->request("GET", "/fast").result_int(), 200);
    }
    EXPECT_EQ(fetch(server.port(), "GET", "/fast").body(), "fast");
    // The first idle connection is still served on reuse.
    EXPECT_EQ(idle.front()->request("GET", "/fast").body(), "fast");
}

TEST(ServerTest, ShutdownPastTheDeadlineReportsItAndLeavesBusyConnectionsAlone) {
    Gate gate;
    RunningServer server(routerWith(&gate));
    HttpClient busyClient(server.port());
    auto busy = slowRequestOn(busyClient);
    gate.waitUntilEntered();

    // The gate is still shut, so the busy request cannot end within the 100 ms and the deadline is
    // certain to pass.
    const MaybeError err = server.shutdown(std::chrono::milliseconds(100));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "context deadline exceeded");
    EXPECT_EQ(err->code(), std::make_error_code(std::errc::timed_out));
    // serve() has returned although a request is still inside its handler: the end of accepting
    // does not depend on the drain.
    EXPECT_TRUE(http::isServerClosed(server.serveResult()));

    // The busy request still completes, and then its connection closes.
    gate.open();
    EXPECT_EQ(busy.get().body(), "slow");
    EXPECT_TRUE(busyClient.closedByServer());
    // With the last busy connection gone, a second shutdown finds nothing to wait for and reports
    // no error.
    EXPECT_FALSE(server.shutdown(std::chrono::seconds(5)).has_value());
}

TEST(ServerTest, GracefulShutdownClosesIdleConnectionsAndWaitsForBusyOnes) {
    Gate gate;
    RunningServer server(routerWith(&gate));
    HttpClient idleClient(server.port());
    // One finished request turns this into a kept-alive connection that waits for its next
    // request, which is the state under test.
    ASSERT_EQ(idleClient.request("GET", "/fast").result_int(), 200);
    HttpClient busyClient(server.port());
    auto busy = slowRequestOn(busyClient);
    gate.waitUntilEntered();

    // Runs on its own thread because it blocks until the gate opens. The 30 seconds are meant not
    // to run out, so that the drain ends through the finished request and not through its
    // deadline.
    auto drained = std::async(std::launch::async, [&] { return server.shutdown(std::chrono::seconds(30)); });
    // Blocks until the server closes the idle connection, which also shows that the shutdown is
    // under way before the checks below.
    EXPECT_TRUE(idleClient.closedByServer());
    EXPECT_TRUE(http::isServerClosed(server.serveResult()));
    // The drain cannot finish while a request is inside its handler.
    EXPECT_EQ(drained.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    gate.open();
    const http::Response res = busy.get();
    EXPECT_EQ(res.body(), "slow");
    EXPECT_TRUE(busyClient.closedByServer());
    EXPECT_FALSE(drained.get().has_value());
    // The listening socket is gone, so the connect in the constructor fails and throws.
    EXPECT_THROW(HttpClient{server.port()}, boost::system::system_error);
}

TEST(ServerTest, KeepAliveFollowsTheClientsVersionAndConnectionHeader) {
    struct Case {
        // Beast's encoding, major times ten plus minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
        unsigned version;
        const char* connection;
        bool staysOpen;
    };
    const Case cases[] = {
        {11, nullptr, true},
        {11, "close", false},
        {10, nullptr, false},
        {10, "keep-alive", true},
    };
    RunningServer server(routerWith(nullptr));
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.version) + " " + (tc.connection ? tc.connection : "-"));
        HttpClient client(server.port());
        const auto res = tc.connection ? client.request("GET", "/fast", {{"Connection", tc.connection}}, {}, tc.version)
                                       : client.request("GET", "/fast", {}, {}, tc.version);
        EXPECT_EQ(res.version(), tc.version);
        EXPECT_EQ(res.body(), "fast");
        // An open connection is proved by a second request on it, since closedByServer() would
        // block there waiting for data or a close.
        if (tc.staysOpen) {
            EXPECT_EQ(client.request("GET", "/fast", {}, {}, tc.version).body(), "fast");
        } else {
            EXPECT_TRUE(client.closedByServer());
        }
    }
}

TEST(ServerTest, HeadAnswerHasTheContentLengthOfTheGetAnswerButNoBody) {
    RunningServer server(routerWith(nullptr));
    HttpClient headClient(server.port());
    const auto res = headClient.request("HEAD", "/fast");
    EXPECT_EQ(res.result_int(), 200);
    // "fast" has 4 bytes.
    EXPECT_EQ(res[bhttp::field::content_length], "4");
    EXPECT_EQ(res.body(), "");
    // No stray body bytes precede the next answer on the connection.
    EXPECT_EQ(headClient.request("GET", "/fast").body(), "fast");
}

TEST(ServerTest, RefusesMalformedOrOversizedRequestsAndCloses) {
    struct Case {
        const char* name;
        std::string raw;
        unsigned status;
        // False where the connection must remain usable after the answer, which the loop checks
        // with a second request.
        bool closes;
    };
    // The 413 case declares 2000000 bytes but sends none, so the refusal has to come from the
    // Content-Length alone. "bad escape" and the missing Host are refused yet keep the connection,
    // as these requests are complete and the next one can follow, while after "GARBAGE" the
    // connection closes.
    const std::vector<Case> cases = {
        {"not HTTP", "GARBAGE\r\n\r\n", 400, true},
        {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
        {"body over 1 MB", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", 413, true},
        // A browser sends every cookie stored for the host, whatever the port.
        {"32 KB of cookies", "GET /fast HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(32 * 1024, 'c') + "\r\n\r\n",
         200, false},
        // The parser holds one field in at most 64 KB.
        {"one field of 64 KB", "GET /fast HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(64 * 1024, 'c') + "\r\n\r\n",
         431, true},
        {"HTTP/1.1 without Host", "GET /fast HTTP/1.1\r\n\r\n", 400, false},
        {"header over 1 MB", "GET /fast HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n",
         431, true},
    };
    RunningServer server(routerWith(nullptr));
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        HttpClient client(server.port());
        client.sendRaw(tc.raw);
        EXPECT_EQ(client.readResponse().result_int(), tc.status);
        if (tc.closes) {
            EXPECT_TRUE(client.closedByServer());
        } else {
            EXPECT_EQ(client.request("GET", "/fast").body(), "fast");
        }
    }
    // A body within the limit is delivered whole.
    HttpClient client(server.port());
    // 524288 bytes, about half the 1 MB limit that the 413 case exceeds.
    const std::string body(512 * 1024, 'x');
    EXPECT_EQ(client.request("POST", "/echo", {}, body).body(), body);
}

TEST(ServerTest, AnswersInterimContinueBeforeReadingAnExpectedBody) {
    RunningServer server(routerWith(nullptr));
    HttpClient client(server.port());
    // Only the header is sent at first. A server that waited for the 5 body bytes before answering
    // would leave the next read blocked.
    client.sendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(client.readResponse().result_int(), 100);
    client.sendRaw("hello");
    EXPECT_EQ(client.readResponse().body(), "hello");
}

TEST(ServerTest, FaultWithoutRecoveryStageStillAnswers500AndKeepsServing) {
    RunningServer server(routerWith(nullptr));
    HttpClient client(server.port());
    // The handler throws std::runtime_error and nothing in this router catches it, so the 500
    // comes from the server itself.
    EXPECT_EQ(client.request("GET", "/throw").result_int(), 500);
    EXPECT_EQ(client.request("GET", "/fast").body(), "fast");
}

TEST(ListenTest, ReportsTheBoundAddressAndRefusesAPortInUse) {
    // Port 0 lets the system choose a free port, so the test cannot collide with another process.
    auto first = http::listenTcp("127.0.0.1:0");
    ASSERT_TRUE(first) << first.error().message();
    const std::string address = http::listenerAddress(**first);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    EXPECT_NE(address, "127.0.0.1:0");

    // `first` is still in scope and holds the port, so binding the same address again must fail.
    auto second = http::listenTcp(address);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().code() == std::errc::address_in_use) << second.error().message();
    EXPECT_NE(second.error().message().find("bind"), std::string::npos);

    // An address without a port is refused, and so is a host name that does not resolve.
    EXPECT_FALSE(http::listenTcp("127.0.0.1"));
    EXPECT_FALSE(http::listenTcp("no-such-host:80"));
}

TEST(ServerTest, ServeAfterShutdownReturnsClosedAtOnce) {
    http::Server server(routerWith(nullptr));
    // Nothing has been served yet, so there is nothing to drain and even 10 ms is enough. The
    // server must remember the call, or serve() below would block.
    EXPECT_FALSE(server.shutdown(std::chrono::milliseconds(10)).has_value());
    auto listener = http::listenTcp("127.0.0.1:0");
    ASSERT_TRUE(listener);
    EXPECT_TRUE(http::isServerClosed(server.serve(*listener)));
}

}  // namespace
}  // namespace tamrix
