// The browser guard through the real server on loopback: which header sets
// reach a handler, and what a refused request gets (status, envelope, an
// access-log line, no handler run).
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <gtest/gtest.h>

#include "http/browser_guard.hpp"
#include "http/envelope.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::http {
namespace {

// One counter shared by every route of a test, so a count tells that some handler ran, not which
// one. It is atomic because the handlers run on the server's threads while the test thread reads
// it. The tests compare it before and after a request: a difference of 1 means the guard let the
// request through, 0 that it stopped it.
struct Ran {
    std::atomic<int> count{0};
    // The returned handler keeps a pointer to this object, so a Ran must outlive the router and
    // the server. The tests declare it before both, and locals are destroyed in reverse order. The
    // count goes up before the answer is written, so a client that has read the answer sees the
    // new value.
    Handler handler() {
        return [this](Context& c) {
            ++count;
            returnOk(c);
        };
    }
};

// The access log is added before the guard, and the loop below expects exactly one line for each
// case, refused or served. All cases share one server, one Ran and one capture, so each case has
// to measure its own share of them.
TEST(BrowserGuardTest, RefusesForeignHostsAndCrossSiteApiRequestsBeforeAnyHandler) {
    testing::LineCapture lines;
    Ran ran;
    auto router = std::make_shared<Router>();
    router->useAccessLog(lines.sink(), false);
    router->useRecovery();
    GuardRules rules;  // a release build's
    // The guard compares the request's headers with this text, not with the port the test server
    // really listens on. That is why the cases write 8081 in Host and Origin while the client
    // connects to server.port().
    rules.ownAddress = "127.0.0.1:8081";
    router->useBrowserGuard(rules);
    router->handle("GET", "/api/devices", ran.handler());
    router->handle("GET", "/api/devices/scan", ran.handler(), Changes::Yes);
    router->handle("POST", "/api/devices/report", ran.handler());
    router->handle("PUT", "/api/settings", ran.handler());
    router->handle("GET", "/metrics", ran.handler());
    router->handle("GET", "/healthz", ran.handler());
    // No route matches /devices, so it ends here. Counting in the same Ran shows that a cross-site
    // link to a page is served and that a foreign Host is stopped before this fallback too.
    router->setNoRoute(ran.handler());  // the UI pages
    testing::RunningServer server(router);

    const std::string ok = R"({"code":200,"msg":"ok"})";
    const std::string foreignHost = R"({"code":403,"msg":"forbidden: the request names another host"})";
    const std::string crossSite = R"({"code":403,"msg":"forbidden: cross-site request"})";
    const std::string otherOrigin = R"({"code":403,"msg":"forbidden: the request comes from another origin"})";
    // Plain text rather than the JSON envelope, and status 400 rather than 403. The cases expect
    // it for a missing Host on HTTP/1.1 and also for two Hosts, even when both name loopback.
    const std::string noHost = "400 Bad Request: missing required Host header";
    struct Case {
        const char* name;
        // Has no line break at its end, because the loop adds one together with the closing
        // header. A case that ended in a break would close the header block too early.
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
        // Changing routes: only the program's own origin, by address or by
        // localhost, with its port; a request no browser marked is no page's.
        {"dev server's page sending the report",
         "POST /api/devices/report HTTP/1.1\r\nHost: localhost:8081\r\nOrigin: http://localhost:5173\r\n"
         "Content-Length: 0",
         403, otherOrigin},
        {"another loopback port starting a scan",
         "GET /api/devices/scan HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: same-site", 403, otherOrigin},
        {"another loopback port's page changing the settings",
         "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nOrigin: http://127.0.0.1:9000\r\n"
         "Sec-Fetch-Site: same-site\r\nContent-Length: 0",
         403, otherOrigin},
        {"another loopback address with the own port",
         "POST /api/devices/report HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nOrigin: http://127.0.0.2:8081\r\n"
         "Content-Length: 0",
         403, otherOrigin},
        {"own origin over https", "POST /api/devices/report HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n"
                                  "Origin: https://127.0.0.1:8081\r\nContent-Length: 0",
         403, otherOrigin},
        {"own origin by address", "POST /api/devices/report HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n"
                                  "Origin: http://127.0.0.1:8081\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 0",
         200, ok},
        {"own origin by localhost", "POST /api/devices/report HTTP/1.1\r\nHost: localhost:8081\r\n"
                                    "Origin: http://LOCALHOST:8081\r\nContent-Length: 0",
         200, ok},
        {"own page starting a scan", "GET /api/devices/scan HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n"
                                     "Sec-Fetch-Site: same-origin",
         200, ok},
        {"a script without a browser's marks", "POST /api/devices/report HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n"
                                               "Content-Length: 0",
         200, ok},
        {"dev server's page reading the list",
         "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nOrigin: http://localhost:5173", 200, ok},
        // The loopback metrics page as the API.
        {"metrics for a scraper", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:8081", 200, ok},
        {"metrics fetched by a foreign page",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nOrigin: http://evil.example", 403, crossSite},
        {"metrics loaded cross-site", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: cross-site",
         403, crossSite},
        {"IPv6 loopback origin", "GET /api/devices HTTP/1.1\r\nHost: [::1]:8081\r\nOrigin: http://[::1]:8081", 200, ok},
        // A link from elsewhere still opens the UI.
        {"cross-site link to a UI page",
         "GET /devices HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nSec-Fetch-Site: cross-site\r\nOrigin: null", 200, ok},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Empties the capture, so that the single line expected below can only come from this
        // case.
        lines.take();
        const int before = ran.count;
        testing::HttpClient client(server.port());
        // Sent as raw text because some cases need two Host headers, an empty one or none. The
        // first break ends the case's last line, and the empty line ends the headers. "Connection:
        // close" is added because each case uses a connection of its own.
        client.sendRaw(tc.request + "\r\nConnection: close\r\n\r\n");
        const Response res = client.readResponse();
        EXPECT_EQ(res.result_int(), tc.status);
        EXPECT_EQ(res.body(), tc.body);
        // Only the guard's refusals are checked for the JSON type here; the 400 answer has a plain
        // text body.
        if (tc.status == 403) {
            EXPECT_EQ(res[bhttp::field::content_type], "application/json; charset=utf-8");
        }
        // Expected on every answer, including the 400 and 403 ones that no handler wrote.
        EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(ran.count - before, tc.status == 200 ? 1 : 0);
        const auto logged = lines.take();
        // The line is taken as soon as the answer has been read, so it must have been logged by
        // then. This is an ASSERT because logged[0] is read next, which an empty result would not
        // allow; a failure ends the test and skips the cases left.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("| " + std::to_string(tc.status) + " |"), std::string::npos) << logged[0];
    }
}

// A build made for development lets the UI's dev server (another loopback
// port) change things too; a foreign site still may not.
TEST(BrowserGuardTest, DevelopmentBuildLetsAnyLoopbackOriginChangeThings) {
    Ran ran;
    auto router = std::make_shared<Router>();
    GuardRules rules;
    rules.ownAddress = "127.0.0.1:8081";
    rules.anyLoopbackOriginMayChange = true;
    router->useBrowserGuard(rules);
    router->handle("POST", "/api/devices/report", ran.handler());
    testing::RunningServer server(router);
    const struct {
        const char* origin;
        unsigned status;
    } cases[] = {
        {"http://localhost:5173", 200},
        {"http://127.0.0.1:5173", 200},
        {"http://127.0.0.1:8081", 200},
        {"http://evil.example", 403},
        {"null", 403},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.origin);
        testing::HttpClient client(server.port());
        // Host is given explicitly and is always acceptable, so the status depends on Origin
        // alone.
        const Response res = client.request("POST", "/api/devices/report",
                                            {{"Host", "127.0.0.1:8081"}, {"Origin", tc.origin}});
        EXPECT_EQ(res.result_int(), tc.status);
    }
}

// The metrics listener other computers reach: a Host naming its address or a
// name given for it, with its port (or none on HTTP/1.0), and nothing a
// browser sent; each refusal has its access-log line.
TEST(ListenerGuardTest, AcceptsOnlyItsOwnAddressAndNamesAndNoBrowserRequest) {
    testing::LineCapture lines;
    Ran ran;
    const std::string foreignHost = R"({"code":403,"msg":"forbidden: the request names another host"})";
    const std::string crossSite = R"({"code":403,"msg":"forbidden: cross-site request"})";
    struct Case {
        const char* name;
        const char* bound;      // the listener's address
        const char* local;      // the address the connection reached (for a wildcard)
        std::string headers;    // after the request line
        // 11 for HTTP/1.1 and 10 for HTTP/1.0, the only version here that may leave out Host.
        unsigned version;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"the bound address with its port", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5:9464", 11, 200},
        {"a given name with the port", "10.0.0.5:9464", "10.0.0.5:9464", "Host: metrics.site.lan:9464", 11, 200},
        {"a given name in another case", "10.0.0.5:9464", "10.0.0.5:9464", "Host: Metrics.Site.LAN:9464", 11, 200},
        {"HTTP/1.0 without Host", "10.0.0.5:9464", "10.0.0.5:9464", "", 10, 200},
        {"IPv6 address", "[fd00::5]:9464", "[fd00::5]:9464", "Host: [fd00:0::5]:9464", 11, 200},
        {"wildcard: the address reached", "0.0.0.0:9464", "192.168.1.20:9464", "Host: 192.168.1.20:9464", 11, 200},
        {"a rebound name", "10.0.0.5:9464", "10.0.0.5:9464", "Host: evil.example:9464", 11, 403},
        {"a rebound name without port", "10.0.0.5:9464", "10.0.0.5:9464", "Host: evil.example", 11, 403},
        {"the address without its port", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5", 11, 403},
        {"the address with another port", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5:8081", 11, 403},
        {"another address", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.6:9464", 11, 403},
        {"loopback on a LAN listener", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 127.0.0.1:9464", 11, 403},
        {"a name not given", "10.0.0.5:9464", "10.0.0.5:9464", "Host: metrics.other.lan:9464", 11, 403},
        {"a given name's subdomain", "10.0.0.5:9464", "10.0.0.5:9464", "Host: metrics.site.lan.evil.example:9464",
         11, 403},
        {"wildcard address as Host", "0.0.0.0:9464", "192.168.1.20:9464", "Host: 0.0.0.0:9464", 11, 403},
        {"wildcard: another address", "0.0.0.0:9464", "192.168.1.20:9464", "Host: 192.168.1.21:9464", 11, 403},
        {"empty Host", "10.0.0.5:9464", "10.0.0.5:9464", "Host: ", 11, 403},
        {"foreign Host on HTTP/1.0", "10.0.0.5:9464", "10.0.0.5:9464", "Host: evil.example", 10, 403},
        {"any Origin", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5:9464\r\nOrigin: http://10.0.0.5:9464", 11,
         403},
        {"opaque Origin", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5:9464\r\nOrigin: null", 11, 403},
        {"cross-site fetch", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5:9464\r\nSec-Fetch-Site: cross-site",
         11, 403},
        {"same-site fetch", "10.0.0.5:9464", "10.0.0.5:9464", "Host: 10.0.0.5:9464\r\nSec-Fetch-Site: same-site",
         11, 403},
        {"typed in the address bar", "10.0.0.5:9464", "10.0.0.5:9464",
         "Host: 10.0.0.5:9464\r\nSec-Fetch-Site: none", 11, 200},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The router is new for each case because the guard is set up with that case's bound
        // address. The capture and the counter are shared, so they are reset or compared below.
        auto router = std::make_shared<Router>();
        router->useAccessLog(lines.sink(), false);
        // The name is given without a port, yet the cases send it with :9464 and in mixed case.
        router->useListenerGuard(tc.bound, {"metrics.site.lan"});
        router->handle("GET", "/metrics", ran.handler());
        Request req;
        // With no headers only the empty line follows the request line, giving "GET /metrics
        // HTTP/1.0\r\n\r\n". Otherwise the first break ends the last header and the second ends
        // the block.
        std::string raw = std::string("GET /metrics HTTP/1.") + (tc.version == 10 ? "0" : "1") + "\r\n" +
                          tc.headers + (tc.headers.empty() ? "" : "\r\n") + "\r\n";
        // The request is parsed from text, so the router gets the headers as the HTTP library
        // reads them. Without a Content-Length the message is complete at the empty line, so a
        // single put is enough and is_done must hold before the message is released.
        bhttp::request_parser<bhttp::string_body> parser;
        boost::system::error_code ec;
        parser.put(boost::asio::buffer(raw), ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(parser.is_done());
        lines.take();
        const int before = ran.count;
        // Stays empty until the callback runs. The handler is synchronous, so the callback must
        // have run by the time serveAsync returns; the ASSERT below stops the test before an empty
        // optional is read.
        std::optional<Response> answer;
        router->serveAsync(parser.release(), "10.0.0.9", [&](Response r) { answer = std::move(r); }, tc.local);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result_int(), tc.status);
        EXPECT_EQ(ran.count - before, tc.status == 200 ? 1 : 0);
        if (tc.status == 403) {
            // The expected body follows from the headers: a refused case that has Origin or
            // Sec-Fetch-Site must get crossSite, the others foreignHost. This works because each
            // refused case with a browser header also has a correct Host. A case that broke both
            // rules would need its expected body stated separately.
            const std::string want = std::string(tc.headers).find("Origin") != std::string::npos ||
                                             std::string(tc.headers).find("Sec-Fetch-Site") != std::string::npos
                                         ? crossSite
                                         : foreignHost;
            EXPECT_EQ(answer->body(), want);
        }
        const auto logged = lines.take();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("| " + std::to_string(tc.status) + " |"), std::string::npos) << logged[0];
    }
}

// A frame is refused for pages as well, although a plain cross-site link to a page is served. The
// fallback handler stands in for the pages, so "/" and "/devices" both reach it when the guard
// lets them through.
TEST(BrowserGuardTest, RefusesFramesOfAnotherSiteForUiAndApiAlike) {
    Ran ran;
    auto router = std::make_shared<Router>();
    router->useBrowserGuard();
    router->handle("GET", "/api/devices", ran.handler());
    router->setNoRoute(ran.handler());  // the UI pages
    testing::RunningServer server(router);

    const std::string crossFrame = R"({"code":403,"msg":"forbidden: cross-site frame"})";
    // A refusal needs two things at once: a sign of another site (Sec-Fetch-Site or a foreign or
    // opaque Origin) and a destination of iframe, frame, embed or object, in any case of letters.
    // Cross-site with "document" is served, and so is "iframe" without a sign of its origin. The
    // /api/devices case must get the frame message, not the general cross-site one, so the frame
    // rule has to answer first.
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
        // Host is the same loopback address each time, so a refusal can only come from the frame
        // rule, as the body check confirms.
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

// The counterpart of the tests above: with the guard on, both requests would be refused for their
// Host alone. Answering 200 here shows that the router and server do not look at Host names,
// Origin or Sec-Fetch-Site by themselves.
TEST(BrowserGuardTest, WithoutTheGuardOnlyAMissingHostIsRefused) {
    auto router = std::make_shared<Router>();
    router->handle("GET", "/api/devices", [](Context& c) { returnOk(c); });
    testing::RunningServer server(router);
    for (const char* request : {"GET /api/devices HTTP/1.1\r\nHost: evil.example\r\nOrigin: null",
                                "GET /api/devices HTTP/1.1\r\nHost: x\r\nSec-Fetch-Site: cross-site"}) {
        testing::HttpClient client(server.port());
        // Both requests carry some Host, as HTTP/1.1 requires; the two breaks end the last header
        // and then the block.
        client.sendRaw(std::string(request) + "\r\n\r\n");
        EXPECT_EQ(client.readResponse().result_int(), 200u) << request;
    }
}

}  // namespace
}  // namespace tamrix::http
