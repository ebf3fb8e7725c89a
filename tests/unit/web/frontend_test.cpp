// The front-end no-route handler over a fixture tree shaped like the UI build,
// served by a real server and fetched by a real client.
#include <optional>

#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "log/log.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"
#include "web/frontend.hpp"

namespace tamrix::web {
namespace {

using testing::fetch;
using testing::HttpClient;
using testing::LineCapture;
using testing::RunningServer;
namespace bhttp = boost::beast::http;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJs = "text/javascript; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";

const std::string kIndexHtml =
    "<!doctype html><html><head><script type=\"module\" src=\"/assets/index-Kk2lFOuV.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";

// Byte i is seed + i % 61, so two positions hold the same byte only when they lie a multiple of 61
// apart. A slice cut one byte off therefore never matches. With the seeds used, 'A' and '0', the
// values stay in printable ASCII, ending at '}' and 'l'.
std::string patterned(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 61);
    return s;
}

// The shape of the UI build: the page, hashed assets, an icon file.
const std::map<std::string, std::string>& fixtureFiles() {
    // Static because callers keep references into the map. The same strings fill the tree and
    // serve as the expected bodies, so a change to a file here changes both sides together.
    static const std::map<std::string, std::string> files = {
        {"index.html", kIndexHtml},
        {"assets/index-Kk2lFOuV.js", "// entry\n" + patterned(4000, 'A')},
        {"assets/index-Cvr5OPDx.css", ":root{--color-surface-1:#fff}"},
        {"assets/favicon-BhZfFGRB.ico", std::string("\x00\x00\x01\x00\x07\x00", 6) + patterned(300, '0')},
        {"assets/blob-12345678.bin", std::string("\x01\x02\x03\x00", 4)},
    };
    return files;
}

// Builds a new tree on each call, since frontendRouter moves it into the handler.
FileTree fixtureTree() {
    FileTree tree;
    for (const auto& [name, bytes] : fixtureFiles()) EXPECT_FALSE(tree.addFile(name, bytes));
    return tree;
}

// Takes a Result so that a test can pass either a tree or an Error and see what the front end does
// without files. GET /api/devices is the one real route; every other request has to be settled by
// the no-route handler. Access logging is installed only when a capture is given.
std::shared_ptr<http::Router> frontendRouter(Result<FileTree> tree, LineCapture* accessLog = nullptr) {
    auto router = std::make_shared<http::Router>();
    if (accessLog) router->useAccessLog(accessLog->sink(), false);
    router->useRecovery();
    router->group("/api").GET("/devices", [](http::Context& c) { http::returnOk(c); });
    installFrontend(*router, std::move(tree));
    return router;
}

// The path goes in unescaped, so this fits only paths without quotes or backslashes. For /healthz
// it gives {"code":404,"msg":"route /healthz not found"}.
std::string envelope404(std::string_view path) {
    return R"({"code":404,"msg":"route )" + std::string(path) + R"( not found"})";
}

// Looking up an absent header yields an empty text, which is why "" can stand for "none" in the
// two header fields.
struct AssetCase {
    std::string method;
    std::string target;
    unsigned status;
    std::string contentType;  // "" for none
    std::string location;     // "" for none
    std::string body;         // expected bytes
};

TEST(FrontendTest, AnswersEachPathAsTheTableSays) {
    RunningServer server(frontendRouter(fixtureTree()));
    const auto& f = fixtureFiles();
    const std::string& index = f.at("index.html");
    // The reserved names are matched narrowly. /api/anything gets the JSON 404, but /api without a
    // slash and /API/devices get the page; likewise /healthz is reserved and /healthz/ is not. The
    // redirect targets are relative to the requested path: assets/ seen from /assets leads to
    // /assets/, which then gets the page, and ./ seen from /index.html leads to /.
    const std::vector<AssetCase> cases = {
        {"GET", "/", 200, kHtml, "", index},
        {"GET", "/devices", 200, kHtml, "", index},
        {"GET", "/error/boom", 200, kHtml, "", index},
        {"POST", "/", 200, kHtml, "", index},
        {"GET", "/assets/index-Kk2lFOuV.js", 200, kJs, "", f.at("assets/index-Kk2lFOuV.js")},
        {"GET", "/assets/index-Cvr5OPDx.css?v=2", 200, "text/css; charset=utf-8", "",
         f.at("assets/index-Cvr5OPDx.css")},
        {"GET", "/assets/favicon-BhZfFGRB.ico", 200, "image/x-icon", "", f.at("assets/favicon-BhZfFGRB.ico")},
        {"GET", "/assets/blob-12345678.bin", 200, "application/octet-stream", "", f.at("assets/blob-12345678.bin")},
        // Stale or unknown names, and names the tree cannot hold, get the page.
        {"GET", "/assets/missing.js", 200, kHtml, "", index},
        {"GET", "/assets/", 200, kHtml, "", index},
        {"GET", "/favicon.ico", 200, kHtml, "", index},
        {"GET", "/assets/../index.html", 200, kHtml, "", index},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", 200, kHtml, "", index},
        {"GET", "//assets/index-Kk2lFOuV.js", 200, kHtml, "", index},
        {"GET", "/api", 200, kHtml, "", index},
        {"GET", "/API/devices", 200, kHtml, "", index},
        {"GET", "/healthz/", 200, kHtml, "", index},
        // Canonical forms are redirects, relative and with the query kept.
        {"GET", "/assets", 301, "", "assets/", ""},
        {"GET", "/assets?x=1", 301, "", "assets/?x=1", ""},
        {"GET", "/index.html", 301, "", "./", ""},
        {"GET", "/index.html?lang=de", 301, "", "./?lang=de", ""},
        // The API prefix and the health path never fall through to the page.
        {"GET", "/api/anything", 404, kJsonType, "", envelope404("/api/anything")},
        {"GET", "/api/devices/x/y", 404, kJsonType, "", envelope404("/api/devices/x/y")},
        {"DELETE", "/api/devices", 404, kJsonType, "", envelope404("/api/devices")},
        {"GET", "/healthz", 404, kJsonType, "", envelope404("/healthz")},
    };
    for (const AssetCase& tc : cases) {
        SCOPED_TRACE(tc.method + " " + tc.target);
        // fetch returns a 301 as it came and does not follow it, so the redirect rows see the
        // Location header itself.
        const http::Response res = fetch(server.port(), tc.method, tc.target);
        EXPECT_EQ(res.result_int(), tc.status);
        EXPECT_EQ(res[bhttp::field::content_type], tc.contentType);
        EXPECT_EQ(res[bhttp::field::location], tc.location);
        EXPECT_EQ(res.body(), tc.body);
        // Built files change name when they change; nothing is cached by date.
        EXPECT_EQ(res.count(bhttp::field::last_modified), 0u);
        EXPECT_EQ(res.count(bhttp::field::etag), 0u);
        EXPECT_EQ(res.count(bhttp::field::cache_control), 0u);
    }
}

// The script is 9 bytes of comment line plus 4000 patterned ones, 4009 in all. So bytes=-10 must
// come back as bytes 3999-4008/4009, and bytes=10-99999 is cut at 4008. Several ranges at once, or
// an If-Range tag, which cannot match as no ETag is ever sent, give the whole file with 200. A
// start past the end gives 416 with the size in Content-Range; a malformed range gives 416 without
// it.
TEST(FrontendTest, HonoursSingleByteRanges) {
    RunningServer server(frontendRouter(fixtureTree()));
    const std::string& js = fixtureFiles().at("assets/index-Kk2lFOuV.js");
    const std::string size = std::to_string(js.size());
    const struct {
        const char* range;
        const char* ifRange;
        unsigned status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"bytes=0-99", nullptr, 206, "bytes 0-99/" + size, js.substr(0, 100)},
        {"bytes=100-", nullptr, 206, "bytes 100-" + std::to_string(js.size() - 1) + "/" + size, js.substr(100)},
        {"bytes=-10", nullptr, 206, "bytes " + std::to_string(js.size() - 10) + "-" + std::to_string(js.size() - 1) +
                                        "/" + size,
         js.substr(js.size() - 10)},
        {"bytes=10-99999", nullptr, 206, "bytes 10-" + std::to_string(js.size() - 1) + "/" + size, js.substr(10)},
        {"bytes=0-1,5-6", nullptr, 200, "", js},
        {"bytes=0-99", "\"some-etag\"", 200, "", js},
        {"bytes=99999-", nullptr, 416, "bytes */" + size, "invalid range: failed to overlap\n"},
        {"bytes=9-2", nullptr, 416, "", "invalid range\n"},
        {"items=0-1", nullptr, 416, "", "invalid range\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.range);
        // A null ifRange leaves the header out altogether, which is not the same as sending it
        // empty.
        const auto res = tc.ifRange ? fetch(server.port(), "GET", "/assets/index-Kk2lFOuV.js",
                                            {{"Range", tc.range}, {"If-Range", tc.ifRange}})
                                    : fetch(server.port(), "GET", "/assets/index-Kk2lFOuV.js", {{"Range", tc.range}});
        EXPECT_EQ(res.result_int(), tc.status);
        EXPECT_EQ(res[bhttp::field::content_range], tc.contentRange);
        EXPECT_EQ(res.body(), tc.body);
        if (tc.status != 416) {
            EXPECT_EQ(res[bhttp::field::accept_ranges], "bytes");
            // The length is that of the part sent: 100 for bytes=0-99, not 4009.
            EXPECT_EQ(res[bhttp::field::content_length], std::to_string(tc.body.size()));
        }
    }
}

TEST(FrontendTest, HeadAnswersWithTheLengthOfTheFileAndNoBody) {
    RunningServer server(frontendRouter(fixtureTree()));
    HttpClient client(server.port());
    for (const char* target : {"/", "/assets/index-Kk2lFOuV.js"}) {
        SCOPED_TRACE(target);
        // The GET body is the yardstick: HEAD has to announce this length although no byte of it
        // follows.
        const std::string expected = fetch(server.port(), "GET", target).body();
        const auto res = client.request("HEAD", target);
        EXPECT_EQ(res.result_int(), 200);
        EXPECT_EQ(res[bhttp::field::content_length], std::to_string(expected.size()));
        EXPECT_EQ(res.body(), "");
    }
}

TEST(FrontendTest, AccessLogShowsThePathTheClientSent) {
    // Declared before the server, so it is destroyed after it and outlasts anything the server
    // still logs.
    LineCapture accessLog;
    RunningServer server(frontendRouter(fixtureTree(), &accessLog));
    ASSERT_EQ(fetch(server.port(), "GET", "/error/boom").result_int(), 200);
    const auto lines = accessLog.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 200 |"), std::string::npos) << lines[0];
    // The request was answered with index.html, yet the log must name /error/boom. The closing
    // quote and newline in the pattern also pin the path to the end of the line.
    EXPECT_NE(lines[0].find("\"/error/boom\"\n"), std::string::npos) << lines[0];
}

TEST(FrontendTest, WithoutATreeLogsOnceAndKeepsTheApiWorking) {
    LineCapture stderrLines;
    // The sink is shared by the whole process and is in place only while the router is built and
    // the server starts. The one line captured must therefore come from installing the front end,
    // not from a later request. Clearing it afterwards keeps it from outliving the local capture.
    log::setSinkForTesting(stderrLines.sink());
    RunningServer server(frontendRouter(Error("no UI files")));
    log::setSinkForTesting(nullptr);

    const auto logged = stderrLines.take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(" ERROR embedded dist not found, frontend unavailable error=\"no UI files\"\n"),
              std::string::npos)
        << logged[0];

    // A missing tree affects only the page: the API route and the JSON 404 answer as usual, while
    // /devices, which would otherwise get index.html with 200, now gets an HTML page with 503.
    EXPECT_EQ(fetch(server.port(), "GET", "/api/devices").body(), R"({"code":200,"msg":"ok"})");
    EXPECT_EQ(fetch(server.port(), "GET", "/api/nothing").body(), envelope404("/api/nothing"));
    const auto page = fetch(server.port(), "GET", "/devices");
    EXPECT_EQ(page.result_int(), 503);
    EXPECT_EQ(page[bhttp::field::content_type], kHtml);
    EXPECT_NE(page.body().find("not part of this build"), std::string::npos);
}

// The dividing line is who answers, not the status: redirects and the 503 page carry both headers,
// while API replies and the JSON 404s, /healthz included, carry neither.
TEST(FrontendTest, EveryUiAnswerForbidsFramingAndApiAnswersDoNot) {
    const struct {
        bool withTree;
        const char* target;
        bool ui;
    } cases[] = {
        {true, "/", true},
        {true, "/devices", true},
        {true, "/assets/index-Kk2lFOuV.js", true},
        {true, "/assets", true},       // a redirect
        {true, "/index.html", true},   // a redirect
        {false, "/devices", true},     // the page saying the UI is not built
        {true, "/api/devices", false},
        {true, "/api/nothing", false},
        {false, "/api/nothing", false},
        {true, "/healthz", false},
    };
    RunningServer withTree(frontendRouter(fixtureTree()));
    // Only keeps the expected error line out of the test output; its content is checked in the
    // test above.
    LineCapture stderrLines;
    log::setSinkForTesting(stderrLines.sink());
    RunningServer withoutTree(frontendRouter(Error("no UI files")));
    log::setSinkForTesting(nullptr);
    for (const auto& tc : cases) {
        // /api/nothing is in the table with and without a tree, so the suffix tells the two apart
        // in a failure message.
        SCOPED_TRACE(std::string(tc.target) + (tc.withTree ? "" : " (no UI)"));
        const auto res = fetch(tc.withTree ? withTree.port() : withoutTree.port(), "GET", tc.target);
        if (tc.ui) {
            EXPECT_EQ(res["Content-Security-Policy"], "frame-ancestors 'none'");
            EXPECT_EQ(res["X-Frame-Options"], "DENY");
        } else {
            // Counts the fields, because reading an absent one gives the same empty text as a
            // header sent without a value.
            EXPECT_EQ(res.count("Content-Security-Policy"), 0u);
            EXPECT_EQ(res.count("X-Frame-Options"), 0u);
        }
    }
}

}  // namespace
}  // namespace tamrix::web
