// The request path: a request made of fuzzed method, target and headers goes
// through the router (browser guard, URL decoding, routing, trailing-slash
// redirects) and the file server (file lookup in a UI tree, Range header,
// content sniffing) without a fault, and gets a proper answer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/envelope.hpp"
#include "http/router.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "web/file_tree.hpp"
#include "web/frontend.hpp"

using namespace tamrix;
namespace bhttp = boost::beast::http;

namespace {

web::FileTree uiTree() {
    web::FileTree tree;
    const std::pair<const char*, std::string> files[] = {
        {"index.html", "<!doctype html><title>t</title>"},
        {"assets/index-1.js", "console.log(1)"},
        {"assets/style.css", "body{}"},
        {"assets/pic", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)},
        {"assets/riff", "RIFF\x01\x02"},
        {"assets/empty", ""},
        {"images/device_images/generic.png", "\x89PNG\r\n\x1a\n...."},
        {"a b/%41.txt", "percent"},
    };
    for (const auto& [name, bytes] : files) tree.addFile(name, bytes);
    return tree;
}

http::Router& router() {
    static const std::shared_ptr<http::Router> r = [] {
        log::setSinkForTesting([](std::string_view) {});
        auto router = std::make_shared<http::Router>();
        // No recovery stage: an exception from any stage ends the run.
        router->useAccessLog([](std::string_view) {}, false);
        router->useBrowserGuard();
        auto api = router->group("/api");
        api.GET("/devices", [](http::Context& c) { http::returnOk(c); });
        api.GET("/devices/:id", [](http::Context& c) { c.write(200, "text/plain", c.param("id")); });
        api.POST("/devices/report", [](http::Context& c) {
            c.write(200, "text/plain", c.query("email").value_or("none"));
        });
        web::installFrontend(*router, uiTree());
        return router;
    }();
    return *r;
}

// Splits the input at line feeds: method, target, then header values.
std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (out.size() < 8) {
        const auto nl = s.find('\n');
        out.push_back(s.substr(0, nl));
        if (nl == std::string_view::npos) break;
        s.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parts = lines(text);
    static const char* const kMethods[] = {"GET", "HEAD", "POST", "OPTIONS"};
    const char* method = kMethods[parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]) % 4];
    const std::string_view target = parts.size() > 1 ? parts[1] : "/";
    if (target.empty()) return 0;  // the HTTP parser never yields an empty target

    http::Request req;
    req.method_string(method);
    req.target(target);
    req.version(parts[0].size() > 1 && parts[0][1] == '0' ? 10 : 11);
    static const char* const kHeaders[] = {"Range", "Host", "Origin", "X-Forwarded-For", "If-Range"};
    for (std::size_t i = 2; i < parts.size() && i - 2 < std::size(kHeaders); ++i)
        req.set(kHeaders[i - 2], parts[i]);
    if (parts.size() < 4) req.set(bhttp::field::host, "127.0.0.1:8081");

    http::Response res = router().serve(req, "127.0.0.1");
    const unsigned status = res.result_int();
    fuzz::require(status >= 200 && status < 600, "a real status");
    if (status == 206) {
        const auto contentRange = res[bhttp::field::content_range];
        fuzz::require(contentRange.starts_with("bytes "), "a partial answer names its range");
    }
    // The URL helpers the router and the file server share: an escaped
    // path decodes back to itself, and cleaning is idempotent.
    const http::url::Target t = http::url::splitTarget(target);
    if (const auto path = http::url::decodePath(t.rawPath)) {
        const auto back = http::url::decodePath(http::url::escapePath(*path));
        fuzz::require(back && *back == *path, "escape -> decode gives the path back", *path);
        const std::string clean = http::url::cleanPath(*path);
        fuzz::require(http::url::cleanPath(clean) == clean, "cleaning is idempotent", *path);
    }
    return 0;
}
