// The router as the system builds it (access log, recovery, /api group, the
// front-end no-route handler), driven over a real loopback connection.
#include <optional>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "api/routes.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"
#include "web/frontend.hpp"

namespace tamrix {
namespace {

using testing::fetch;
using testing::Header;
using testing::HttpClient;
using testing::LineCapture;
using testing::RunningServer;

// Checks route matching, slash redirects, the 404 envelope, HEAD, fault recovery and route
// listing. The fixture builds a router whose access log writes into a LineCapture and serves it
// with RunningServer; the tests send requests through HttpClient, then compare both the answers
// and the captured lines. Taking the lines empties the capture, so a check sees just those written
// since the last one. The RouterRegistration tests need no server: they register routes on a bare
// router and look at what it throws or lists.
constexpr std::string_view kIndex = "<!doctype html><title>app</title><div id=\"root\"></div>";

// Wraps the text as the envelope's data, so "scan" reaches the client as
// {"code":200,"data":"scan"} and the body alone tells which handler ran.
void answerText(http::Context& c, const std::string& text) {
    http::returnOk(c, [&](json::Writer& w) { w.string(text); });
}

// The system's route table; the handlers owned by other subsystems are
// replaced by stand-ins that show which route was taken.
std::shared_ptr<http::Router> systemRouter(LineCapture& accessLog, Inventory& inventory) {
    auto router = std::make_shared<http::Router>();
    router->useAccessLog(accessLog.sink(), false);
    router->useRecovery();
    auto api = router->group("/api");
    registerDeviceListRoute(api, inventory);
    // The path /api/devices/scan also fits /devices/:id below; the table expects the literal
    // segment to win over the parameter.
    api.GET("/devices/scan", [](http::Context& c) { answerText(c, "scan"); });
    api.GET("/devices/:id", [](http::Context& c) { answerText(c, "device " + c.param("id")); });
    api.POST("/devices/report", [](http::Context& c) { answerText(c, "report " + c.query("email").value_or("-")); });
    router->handle("GET", "/boom", [](http::Context&) { throw std::runtime_error("boom"); });

    web::FileTree tree;
    // A true result would mean the file was not taken, so the expectation is on false.
    EXPECT_FALSE(tree.addFile("index.html", std::string(kIndex)));
    web::installFrontend(*router, std::move(tree));
    return router;
}

// The path is pasted in without JSON escaping, so it must hold no quotes, backslashes or control
// characters. It is the decoded path without the query: a%2Fb is expected as a/b.
std::string envelope404(std::string_view path) {
    return R"({"code":404,"msg":"route )" + std::string(path) + R"( not found"})";
}

// The member order matters: the server is built from the two members above it, so it must be
// declared last. It is then also destroyed first, while the LineCapture that the access-log sink
// points into still exists.
class RouterTest : public ::testing::Test {
protected:
    // The database path does not exist, so the inventory holds no devices and the list route is
    // expected to answer an empty array.
    Inventory inventory{{"/nonexistent/db.json"}};
    LineCapture accessLog;
    RunningServer server{systemRouter(accessLog, inventory)};
};

// One request and what must come back. Method, target and headers go out as written, so a target
// must already be percent-encoded, or deliberately malformed like %zz.
struct RouteCase {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    unsigned status;
    std::string location;               // expected Location, "" for none
    std::optional<std::string> body;    // nullopt: not checked (redirect bodies)
    bool logged;                        // one access-log line expected
};

TEST_F(RouterTest, AnswersEachRouteAsTheTableSays) {
    const std::string idx(kIndex);
    // Literal routes belong to their method: GET /api/devices/report falls to :id and answers
    // "device report", since report is registered for POST only. A redirected GET gets 301, a POST
    // 307, which makes the client repeat the method and body. /API/devices is not under /api, as
    // case counts, so it gets the index page.
    const std::vector<RouteCase> cases = {
        {"GET", "/api/devices", {}, 200, "", R"({"code":200,"data":[]})", true},
        {"GET", "/api/devices/scan", {}, 200, "", R"({"code":200,"data":"scan"})", true},
        {"GET", "/api/devices/report", {}, 200, "", R"({"code":200,"data":"device report"})", true},
        {"GET", "/api/devices/Caf%C3%A9", {}, 200, "", R"({"code":200,"data":"device Café"})", true},
        {"POST", "/api/devices/report?email=a%2Bb%40x.example", {}, 200, "",
         R"({"code":200,"data":"report a+b@x.example"})", true},
        // Trailing slash: redirected before the pipeline, query kept.
        {"GET", "/api/devices/", {}, 301, "/api/devices", std::nullopt, false},
        {"GET", "/api/devices/scan/", {}, 301, "/api/devices/scan", std::nullopt, false},
        {"GET", "/api/devices/abc/?x=1&y=2", {}, 301, "/api/devices/abc?x=1&y=2", std::nullopt, false},
        {"POST", "/api/devices/report/", {}, 307, "/api/devices/report", std::nullopt, false},
        {"GET", "/api/devices/", {{"X-Forwarded-Prefix", "/proxy/"}}, 301, "/proxy/api/devices", std::nullopt, false},
        {"GET", "/api/devices/", {{"X-Forwarded-Prefix", "//evil.example/x"}}, 301, "/evilexample/x/api/devices",
         std::nullopt, false},
        // No "method not allowed", no path clean-up: the no-route handler.
        {"POST", "/api/devices", {}, 404, "", envelope404("/api/devices"), true},
        {"PUT", "/api/devices/abc", {}, 404, "", envelope404("/api/devices/abc"), true},
        {"DELETE", "/api/devices/scan", {}, 404, "", envelope404("/api/devices/scan"), true},
        {"GET", "/api/devices//", {}, 404, "", envelope404("/api/devices//"), true},
        {"GET", "/api/devices/abc123/control?component=switch:0&method=On", {}, 404, "",
         envelope404("/api/devices/abc123/control"), true},
        // Matching is on the decoded path, case-sensitive.
        {"GET", "/api/devices/a%2Fb", {}, 404, "", envelope404("/api/devices/a/b"), true},
        {"GET", "/API/devices", {}, 200, "", idx, true},
        {"GET", "/healthz", {}, 404, "", envelope404("/healthz"), true},
        {"GET", "/api/devices/%zz", {}, 400, "", std::nullopt, false},
    };
    for (const RouteCase& tc : cases) {
        SCOPED_TRACE(tc.method + " " + tc.target);
        // A new connection for each case keeps an answer that ends the connection, or leftover
        // bytes, from disturbing the next case.
        HttpClient client(server.port());
        std::string headerText;
        for (const auto& h : tc.headers) headerText += h.name + ": " + h.value + "\r\n";
        // The request is written raw so that no client library normalises the target, such as the
        // double slash or the bad escape. POST states a zero length to mark its body as empty.
        client.sendRaw(tc.method + " " + tc.target + " HTTP/1.1\r\nHost: x\r\n" + headerText +
                       (tc.method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n");
        const http::Response res = client.readResponse();
        EXPECT_EQ(res.result_int(), tc.status);
        // Beast gives an empty string for an absent field, so "" in the table also checks that no
        // Location was sent.
        EXPECT_EQ(res[boost::beast::http::field::location], tc.location);
        if (tc.body) {
            EXPECT_EQ(res.body(), *tc.body);
        }
        // The lines are taken as soon as the answer is read, so this holds only while the access
        // log is written before the client has the whole answer.
        const auto lines = accessLog.take();
        // This must be an ASSERT: with no line captured, lines[0] below would be out of range.
        ASSERT_EQ(lines.size(), tc.logged ? 1u : 0u);
        if (tc.logged) {
            EXPECT_NE(lines[0].find(" " + std::to_string(tc.status) + " |"), std::string::npos) << lines[0];
        }
    }
}

TEST_F(RouterTest, HeadGetsTheHeadersOfTheAnswerWithoutItsBody) {
    HttpClient client(server.port());
    const auto res = client.request("HEAD", "/api/devices");
    // A GET route does not answer HEAD, so the request ends in the no-route handler with 404.
    EXPECT_EQ(res.result_int(), 404);
    // The length is that of the body left out: 49 bytes for /api/devices.
    EXPECT_EQ(res[boost::beast::http::field::content_length], std::to_string(envelope404("/api/devices").size()));
    EXPECT_EQ(res[boost::beast::http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(res.body(), "");
    // Had the body been sent, it would be read as the next answer.
    EXPECT_EQ(client.request("GET", "/api/devices").body(), R"({"code":200,"data":[]})");
}

TEST_F(RouterTest, FaultInHandlerAnswers500AndReportsToStandardError) {
    LineCapture stderrLines;
    log::setSinkForTesting(stderrLines.sink());
    HttpClient client(server.port());
    const auto res = client.request("GET", "/boom?x=1");
    // The connection and the server carry on.
    const auto next = client.request("GET", "/api/devices");
    // The sink points into the local stderrLines, so it must be taken out before that goes out of
    // scope.
    log::setSinkForTesting(nullptr);

    EXPECT_EQ(res.result_int(), 500);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(next.result_int(), 200);
    const auto reports = stderrLines.take();
    ASSERT_EQ(reports.size(), 1u);
    // regex_match must cover the whole report, colour codes and blank lines included. The report
    // names the path without its query, while the access-log line checked below keeps ?x=1.
    const std::regex report(
        "\n\n\x1b\\[31m\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Recovery\\] "
        "\\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d panic recovered:\nboom\n"
        "in handler GET /boom for path \"/boom\"\n\x1b\\[0m\n");
    EXPECT_TRUE(std::regex_match(reports[0], report)) << reports[0];
    const auto lines = accessLog.take();
    // One line for the fault and one for the request after it; they went one after the other on
    // the same connection, so the fault's line is first.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("| 500 |"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"/boom?x=1\""), std::string::npos) << lines[0];
}

TEST(RouterRegistration, RefusesConflictingRoutes) {
    http::Router router;
    const auto h = [](http::Context&) {};
    router.handle("GET", "/api/devices/:id", h);
    EXPECT_THROW(router.handle("GET", "/api/devices/:id", h), std::invalid_argument);
    // The method already has :id in that position, and a second parameter name there is refused
    // even though the pattern goes on further.
    EXPECT_THROW(router.handle("GET", "/api/devices/:name/x", h), std::invalid_argument);
    EXPECT_THROW(router.handle("GET", "api/devices", h), std::invalid_argument);
    // Conflicts are judged per method, so the pattern taken for GET is still free for POST.
    EXPECT_NO_THROW(router.handle("POST", "/api/devices/:id", h));
}

TEST(RouterRegistration, ListsEveryRouteItServesAndNothingElse) {
    http::Router router;
    const auto h = [](http::Context&) {};
    // Just a value to register: no request is made in this test, so neither handler runs.
    const http::AsyncHandler async = [](std::shared_ptr<http::Context>, std::function<void()> done) { done(); };
    auto api = router.group("/api");
    api.GET("/devices/:id/history", h);
    api.GET("/devices", h);
    api.GET("/devices/export", h);
    api.POSTAsync("/devices/report", async);
    api.GET("/devices/:id", h);
    api.GETAsync("/devices/scan", async, http::Changes::Yes);
    router.handle("DELETE", "/api/devices/:id", h);
    router.handle("GET", "/", h);
    router.setNoRoute(h);  // not a route
    // Changing: every method but GET, HEAD and OPTIONS, and a GET marked so.
    const std::vector<http::Router::Route> expected = {
        {"DELETE", "/api/devices/:id", true},
        {"GET", "/", false},
        {"GET", "/api/devices", false},
        {"GET", "/api/devices/:id", false},
        {"GET", "/api/devices/:id/history", false},
        {"GET", "/api/devices/export", false},
        {"GET", "/api/devices/scan", true},
        {"POST", "/api/devices/report", true},
    };
    EXPECT_EQ(router.routes(), expected);
    EXPECT_TRUE(http::Router().routes().empty());
}

}  // namespace
}  // namespace tamrix
