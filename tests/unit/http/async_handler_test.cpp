// Asynchronous handlers through the real server: an answer given later from
// another thread holds no thread of the server's pool meanwhile, is logged
// when it is complete, and the pipeline's fault recovery covers them too.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "log/log.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::fetch;
using testing::HttpClient;
using testing::LineCapture;
using testing::RunningServer;

// A timer thread of its own, standing for the device query loop.
class TimerThread {
public:
    TimerThread() : thread_([this] { io_.run(); }) {}
    ~TimerThread() {
        work_.reset();
        thread_.join();
    }
    // Runs `f` on the timer thread once `go` is ready and `delay` has passed.
    void after(std::shared_future<void> go, std::chrono::milliseconds delay, std::function<void()> f) {
        asio::post(io_, [this, go, delay, f = std::move(f)] {
            go.wait();
            auto timer = std::make_shared<asio::steady_timer>(io_, delay);
            timer->async_wait([timer, f](const boost::system::error_code&) { f(); });
        });
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread thread_;
};

TEST(AsyncHandlerTest, AnswersLaterFromAnotherThreadWhileOtherConnectionsAreServed) {
    LineCapture accessLog;
    TimerThread timers;
    std::promise<void> othersDone;
    const std::shared_future<void> go = othersDone.get_future().share();
    std::promise<void> entered;

    auto router = std::make_shared<http::Router>();
    router->useAccessLog(accessLog.sink(), false);
    router->useRecovery();
    auto api = router->group("/api");
    api.GET("/fast", [](http::Context& c) { http::returnOk(c); });
    api.GETAsync("/devices/:id", [&](std::shared_ptr<http::Context> c, std::function<void()> done) {
        entered.set_value();
        // Answered from the timer thread, after the other requests.
        timers.after(go, 50ms, [c, done] {
            http::returnOk(*c, [&](json::Writer& w) { w.string("device " + c->param("id")); });
            done();
        });
    });
    // One thread only: had the waiting request held it, nothing else would
    // be answered.
    http::ServerOptions options;
    options.threads = 1;
    RunningServer server(router, options);

    HttpClient waiting(server.port());
    auto answer = std::async(std::launch::async, [&] { return waiting.request("GET", "/api/devices/abc"); });
    entered.get_future().wait();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(server.port(), "GET", "/api/fast").result_int(), 200);
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    othersDone.set_value();

    const http::Response res = answer.get();
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), R"({"code":200,"data":"device abc"})");
    EXPECT_EQ(res[boost::beast::http::field::content_type], "application/json; charset=utf-8");
    // The connection goes on serving.
    EXPECT_EQ(waiting.request("GET", "/api/fast").result_int(), 200);

    // The waiting request is logged when it was answered, after the others,
    // with the time it took (at least the timer's wait, so never "0s").
    const auto lines = accessLog.take();
    ASSERT_EQ(lines.size(), 7u);
    for (int i = 0; i < 5; ++i) EXPECT_NE(lines[i].find("\"/api/fast\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[5].find("| 200 |"), std::string::npos) << lines[5];
    EXPECT_NE(lines[5].find("\"/api/devices/abc\""), std::string::npos) << lines[5];
    EXPECT_TRUE(std::regex_search(lines[5], std::regex(R"(\| +[0-9.]+(ms|s) \|)"))) << lines[5];
}

// Each case: what the handler does, and what the client gets.
struct FaultCase {
    const char* name;
    http::AsyncHandler handler;
    bool recovery;
    unsigned status;
    std::string body;
    const char* stderrPart;  // part of what is written to standard error, "" for nothing
};

TEST(AsyncHandlerTest, FaultsAndMisuseStillAnswerOnceAndTheConnectionGoesOn) {
    const std::vector<FaultCase> cases = {
        {"throws before answering", [](auto, auto) { throw std::runtime_error("boom"); }, true, 500, "",
         "panic recovered:\nboom\nin handler GET /case"},
        {"throws without the recovery stage", [](auto, auto) { throw std::runtime_error("boom"); }, false, 500, "",
         ""},
        {"answers, then throws",
         [](std::shared_ptr<http::Context> c, std::function<void()> done) {
             c->write(200, "text/plain", "answered");
             done();
             throw std::runtime_error("late");
         },
         true, 200, "answered", "panic recovered:\nlate\n"},
        {"calls done twice",
         [](std::shared_ptr<http::Context> c, std::function<void()> done) {
             c->write(200, "text/plain", "once");
             done();
             done();
         },
         true, 200, "once", ""},
        {"lets go of done without calling it", [](auto, auto) {}, true, 500, "",
         "ERROR http handler ended without answering route=/case"},
        {"answers from another thread at once",
         [](std::shared_ptr<http::Context> c, std::function<void()> done) {
             std::thread([c, done] {
                 c->write(201, "text/plain", "other thread");
                 done();
             }).detach();
         },
         true, 201, "other thread", ""},
    };
    for (const FaultCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        LineCapture stderrLines;
        LineCapture accessLog;
        auto router = std::make_shared<http::Router>();
        router->useAccessLog(accessLog.sink(), false);
        if (tc.recovery) router->useRecovery();
        router->handleAsync("GET", "/case", tc.handler);
        router->handle("GET", "/next", [](http::Context& c) { c.write(200, "text/plain", "next"); });
        log::setSinkForTesting(stderrLines.sink());
        {
            RunningServer server(router);
            HttpClient client(server.port());
            const auto res = client.request("GET", "/case");
            EXPECT_EQ(res.result_int(), tc.status);
            EXPECT_EQ(res.body(), tc.body);
            EXPECT_EQ(client.request("GET", "/next").body(), "next");
        }
        log::setSinkForTesting(nullptr);
        const auto reports = stderrLines.take();
        if (*tc.stderrPart == '\0') {
            EXPECT_TRUE(reports.empty()) << reports.front();
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find(tc.stderrPart), std::string::npos) << reports[0];
        }
        // One access-log line per answered request, except for a fault that
        // escaped without the recovery stage (as for synchronous handlers).
        EXPECT_EQ(accessLog.take().size(), tc.recovery ? 2u : 1u);
    }
}

TEST(AsyncHandlerTest, RouterServeWaitsForAnAsynchronousAnswer) {
    TimerThread timers;
    std::promise<void> now;
    now.set_value();
    const std::shared_future<void> go = now.get_future().share();
    http::Router router;
    router.handleAsync("GET", "/later", [&](std::shared_ptr<http::Context> c, std::function<void()> done) {
        timers.after(go, 10ms, [c, done] {
            c->write(200, "text/plain", "later");
            done();
        });
    });
    http::Request req{boost::beast::http::verb::get, "/later", 10};
    EXPECT_EQ(router.serve(req, "127.0.0.1").body(), "later");
}

TEST(AsyncHandlerTest, AsynchronousRoutesConflictWithSynchronousOnes) {
    http::Router router;
    router.handle("GET", "/api/devices/:id", [](http::Context&) {});
    EXPECT_THROW(router.handleAsync("GET", "/api/devices/:id", [](auto, auto) {}), std::invalid_argument);
    EXPECT_THROW(router.handleAsync("GET", "/api/devices/x", nullptr), std::invalid_argument);
    EXPECT_NO_THROW(router.group("/api").POSTAsync("/devices/:id", [](auto, auto) {}));
}

}  // namespace
}  // namespace tamrix
