// The browser guard through the real server on loopback: which header sets
// reach a handler, and what a refused request gets (status, envelope, an
// access-log line, no handler run).
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/browser_guard.hpp"
#include "http/envelope.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::http {
namespace {

// Sends raw requests over loopback to routers and compares status, body and handler runs with
// tables of expected answers. Ran supplies the handler for the routes of the guarded routers, so a
// change in its count shows whether a request got past the guard. The count is atomic because the
// handler may run on a server thread while the test reads it. Each handler points back at its Ran,
// which must therefore outlive the server. The last test leaves the guard out, to show that the
// refusals come from it.
struct Ran {
    std::atomic<int> count{0};
    // Each call makes a new lambda over the same counter, so a run through any route or through
    // the no-route handler adds to one total.
    Handler handler() {
        return [this](Context& c) {
            ++count;
            returnOk(c);
        };
    }
};

TEST(BrowserGuardTest, RefusesForeignHostsAndCrossSiteApiRequestsBeforeAnyHandler) {
    testing::LineCapture lines;
    Ran ran;
    auto router = std::make_shared<Router>();
    // The loop below expects a log line for refused requests as well, so the log has to see
    // answers that no handler gave.
    router->useAccessLog(lines.sink(), false);
    router->useRecovery();
    router->useBrowserGuard();
    router->handle("GET", "/api/devices", ran.handler());
    router->handle("GET", "/api/devices/scan", ran.handler());
    router->handle("POST", "/api/devices/report", ran.handler());
    router->handle("GET", "/healthz", ran.handler());
    // /devices matches no route and lands here, which lets the table cover pages: a foreign Host
    // is refused for them too, while a cross-site link to one is served.
    router->setNoRoute(ran.handler());  // the UI pages
    testing::RunningServer server(router);

    const std::string ok = R"({"code":200,"msg":"ok"})";
    const std::string foreignHost = R"({"code":403,"msg":"forbidden: the request names another host"})";
    const std::string crossSite = R"({"code":403,"msg":"forbidden: cross-site request"})";
    // Plain text, unlike the JSON envelopes above. The table expects it for HTTP/1.1 without a
    // Host and also for two Host lines, even when both name the same loopback address.
    const std::string noHost = "400 Bad Request: missing required Host header";
    struct Case {
        const char* name;
        // Must not end in a line break: the loop appends one before its Connection header, so a
        // second would end the header section early.
        std::string request;  // method, target and version, then header lines
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        // Host
        {"loopback address and port", "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:8081", 200, ok},
        {"any of 127/8", "GET /api/devices HTTP/1.1\r\nHost: 127.255.3.4", 200, ok},
        {"localhost in any case", "GET /api/devices HTTP/1.1\r\nHost: LocalHost:8081", 200, ok},
        {"IPv6 loopback", "GET /api/devices HTTP/1.1\r\nHost: [::1]:8081", 200, ok},
        {"HTTP/1.0 without Host", "GET /api/devices HTTP/1.0", 200, ok},
        {"HTTP/1.1 without Host", "GET /api/devices HTTP/1.1", 400, noHost},
        {"two Hosts", "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1", 400, noHost},
        {"rebound name", "GET /api/devices HTTP/1.1\r\nHost: evil.example", 403, foreignHost},
        {"rebound name with port", "GET /api/devices HTTP/1.1\r\nHost: evil.example:8081", 403, foreignHost},
        {"loopback-looking name", "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1.evil.example", 403, foreignHost},
        {"localhost subdomain", "GET /api/devices HTTP/1.1\r\nHost: localhost.evil.example", 403, foreignHost},
        {"other address", "GET /api/devices HTTP/1.1\r\nHost: 128.0.0.1", 403, foreignHost},
        {"other IPv6 address", "GET /api/devices HTTP/1.1\r\nHost: [::2]:8081", 403, foreignHost},
        {"empty Host", "GET /api/devices HTTP/1.1\r\nHost: ", 403, foreignHost},
        {"bad port", "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:80x", 403, foreignHost},
        {"foreign Host on HTTP/1.0", "GET /api/devices HTTP/1.0\r\nHost: evil.example", 403, foreignHost},
        {"foreign Host for a UI page", "GET /devices HTTP/1.1\r\nHost: evil.example", 403, foreignHost},
        {"foreign Host for the health check", "GET /healthz HTTP/1.1\r\nHost: evil.example", 403, foreignHost},
        {"foreign Host before a redirect", "GET /api/devices/ HTTP/1.1\r\nHost: evil.example", 403, foreignHost},
        // Sec-Fetch-Site and Origin on the API
        {"cross-site image starting a scan",
         "GET /api/devices/scan HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: cross-site", 403, crossSite},
        {"cross-site form uploading the report",
         "POST /api/devices/report?email=someone@evil.example HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n"
         "Origin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 0",
         403, crossSite},
        {"opaque origin", "POST /api/devices/report HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\nContent-Length: 0",
         403, crossSite},
        {"origin of a loopback-looking name",
         "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost.evil.example", 403, crossSite},
        {"same origin", "GET /api/devices/scan HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: same-origin\r\n"
                        "Origin: http://127.0.0.1:8081",
         200, ok},
        {"address bar", "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: none", 200, ok},
        {"dev server on another loopback port",
         "POST /api/devices/report HTTP/1.1\r\nHost: localhost:8081\r\nOrigin: http://localhost:5173\r\n"
         "Content-Length: 0",
         200, ok},
        {"IPv6 loopback origin", "GET /api/devices HTTP/1.1\r\nHost: [::1]:8081\r\nOrigin: http://[::1]:8081", 200, ok},
        // A link from elsewhere still opens the UI.
        {"cross-site link to a UI page",
         "GET /devices HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: cross-site\r\nOrigin: null", 200, ok},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Drops lines left from earlier cases, so that the size check below counts this request
        // alone.
        lines.take();
        // The counter is never reset; each case looks at the difference, so a served request might
        // move it from 4 to 5 and a refused one leaves it at 4.
        const int before = ran.count;
        testing::HttpClient client(server.port());
        client.sendRaw(tc.request + "\r\nConnection: close\r\n\r\n");
        const Response res = client.readResponse();
        EXPECT_EQ(res.result_int(), tc.status);
        EXPECT_EQ(res.body(), tc.body);
        if (tc.status == 403) {
            EXPECT_EQ(res[bhttp::field::content_type], "application/json; charset=utf-8");
        }
        EXPECT_EQ(ran.count - before, tc.status == 200 ? 1 : 0);
        const auto logged = lines.take();
        // There is no wait here: the check relies on the log line being written by the time the
        // client has read the answer. It is an ASSERT because the next line reads logged[0].
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("| " + std::to_string(tc.status) + " |"), std::string::npos) << logged[0];
    }
}

// A refusal needs two things together: a destination of iframe, frame, embed or object, and a sign
// of another site, which is either Sec-Fetch-Site: cross-site or a foreign or null Origin. With
// only one of them the page is served, as the rows for document, image and a lone iframe show.
// Cross-Site with IFrame shows that letter case does not matter.
TEST(BrowserGuardTest, RefusesFramesOfAnotherSiteForUiAndApiAlike) {
    Ran ran;
    auto router = std::make_shared<Router>();
    router->useBrowserGuard();
    router->handle("GET", "/api/devices", ran.handler());
    router->setNoRoute(ran.handler());  // the UI pages
    testing::RunningServer server(router);

    // Not the text the first test expects for cross-site API requests. The /api/devices row with
    // embed meets both conditions and expects this one, so the frame check has to win there.
    const std::string crossFrame = R"({"code":403,"msg":"forbidden: cross-site frame"})";
    const struct {
        const char* target;
        const char* headers;
        unsigned status;
    } cases[] = {
        {"/", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe", 403},
        {"/devices", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: frame", 403},
        {"/devices", "Sec-Fetch-Site: Cross-Site\r\nSec-Fetch-Dest: IFrame", 403},
        {"/api/devices", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: embed", 403},
        {"/", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: object", 403},
        {"/", "Origin: http://evil.example\r\nSec-Fetch-Dest: iframe", 403},
        {"/", "Origin: null\r\nSec-Fetch-Dest: iframe", 403},
        // Framed by its own pages, or opened from elsewhere: served.
        {"/", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: iframe", 200},
        {"/", "Origin: http://127.0.0.1:8081\r\nSec-Fetch-Dest: iframe", 200},
        {"/", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: document", 200},
        {"/", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: image", 200},
        {"/", "Sec-Fetch-Dest: iframe", 200},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.target) + " " + tc.headers);
        const int before = ran.count;
        testing::HttpClient client(server.port());
        // The Host is a loopback address in every row, so the Host check never decides a result
        // here.
        client.sendRaw(std::string("GET ") + tc.target + " HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n" + tc.headers +
                       "\r\nConnection: close\r\n\r\n");
        const Response res = client.readResponse();
        EXPECT_EQ(res.result_int(), tc.status);
        if (tc.status == 403) {
            EXPECT_EQ(res.body(), crossFrame);
        }
        EXPECT_EQ(ran.count - before, tc.status == 200 ? 1 : 0);
    }
}

// The control for the tests above: a foreign Host, a null Origin and a cross-site header all reach
// the handler when useBrowserGuard is not called.
TEST(BrowserGuardTest, WithoutTheGuardOnlyAMissingHostIsRefused) {
    auto router = std::make_shared<Router>();
    router->handle("GET", "/api/devices", [](Context& c) { returnOk(c); });
    testing::RunningServer server(router);
    for (const char* request : {"GET /api/devices HTTP/1.1\r\nHost: evil.example\r\nOrigin: null",
                                "GET /api/devices HTTP/1.1\r\nHost: x\r\nSec-Fetch-Site: cross-site"}) {
        testing::HttpClient client(server.port());
        client.sendRaw(std::string(request) + "\r\n\r\n");
        EXPECT_EQ(client.readResponse().result_int(), 200u) << request;
    }
}

}  // namespace
}  // namespace tamrix::http
