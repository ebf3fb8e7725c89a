#include "web/frontend.hpp"

#include <string>
#include <utility>

#include "http/envelope.hpp"
#include "log/log.hpp"
#include "web/file_server.hpp"

namespace tamrix::web {
namespace {

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::string_view kHealthPath = "/healthz";

constexpr std::string_view kUnavailablePage =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tamrix</title></head>\n"
    "<body><p>The web interface is not part of this build. The API under /api/ is available.</p></body></html>\n";

// Paths under the API prefix, and the health path, never fall through to the
// application page: a client asking them expects JSON.
bool answeredAsMissingRoute(http::Context& c) {
    const std::string& path = c.path();
    if (path.compare(0, kApiPrefix.size(), kApiPrefix) != 0 && path != kHealthPath) return false;
    http::returnError(c, "route " + path + " not found", 404);
    return true;
}

// No other site may show the UI inside a frame of its own (where it could
// lead the user to click Scan or send a report).
void forbidFraming(http::Context& c) {
    c.response().set("Content-Security-Policy", "frame-ancestors 'none'");
    c.response().set("X-Frame-Options", "DENY");
}

}  // namespace

void installFrontend(http::Router& router, Result<FileTree> tree) {
    if (!tree) {
        log::error("embedded dist not found, frontend unavailable", {{"error", tree.error()}});
        router.setNoRoute([](http::Context& c) {
            if (answeredAsMissingRoute(c)) return;
            forbidFraming(c);
            c.write(503, "text/html; charset=utf-8", std::string(kUnavailablePage));
        });
        return;
    }
    router.setNoRoute([files = std::move(tree.value())](http::Context& c) {
        if (answeredAsMissingRoute(c)) return;
        forbidFraming(c);
        // Anything that is not in the tree (client-side routes, stale asset
        // names, invalid names such as "" or "assets/") gets the application
        // page, so the browser's router can take over.
        const std::string& path = c.path();
        const std::string_view name = path.empty() || path.front() != '/' ? std::string_view(path)
                                                                          : std::string_view(path).substr(1);
        if (files.kind(name) == FileTree::Kind::Missing) c.setPath("/");
        serveFromTree(c, files);
    });
}

}  // namespace tamrix::web
