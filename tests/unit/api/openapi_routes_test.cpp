// The API document against the routes the program really registers: a route
// added without its entry in the document fails here, and so does an entry
// left behind for a route that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "api/openapi.hpp"
#include "api/routes.hpp"
#include "json/json.hpp"
#include "site/site.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix {
namespace {

// "GET /api/devices/{id}" for each operation of the document.
std::set<std::string> documentedRoutes() {
    const auto doc = json::parse(std::string(kOpenApiDocument));
    if (!doc) throw std::runtime_error("the API document is not JSON: " + doc.error().message());
    std::set<std::string> out;
    for (const auto& [path, operations] : doc->at("paths").items())
        for (const auto& [method, operation] : operations.items()) {
            std::string upper = method;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            out.insert(upper + " " + path);
        }
    return out;
}

// "GET /api/devices/{id}" for the router's "/api/devices/:id": the
// document's way of naming a path parameter.
std::set<std::string> registeredRoutes(const http::Router& router) {
    std::set<std::string> out;
    for (const auto& route : router.routes()) {
        std::string path;
        std::size_t start = 0;
        while (start < route.pattern.size()) {
            const std::size_t end = std::min(route.pattern.find('/', start + 1), route.pattern.size());
            const std::string_view seg = std::string_view(route.pattern).substr(start, end - start);
            path += seg.starts_with("/:") ? "/{" + std::string(seg.substr(2)) + "}" : std::string(seg);
            start = end;
        }
        out.insert(route.method + " " + path);
    }
    return out;
}

std::string missingFrom(const std::set<std::string>& from, const std::set<std::string>& in) {
    std::string out;
    for (const auto& r : in)
        if (!from.contains(r)) out += "\n  " + r;
    return out;
}

TEST(OpenApiDocument, DescribesExactlyTheRoutesTheProgramRegisters) {
    testing::TempDir dir;
    Site::Options options;
    options.inventory.filePath = dir / "db.json";
    options.scan.addresses = [] { return AddressList{}; };
    // With a history, so that its routes are registered too.
    options.historyFile = dir.path() / "site.sqlite";
    Site site(options);
    const std::set<std::string> documented = documentedRoutes();

    const std::set<std::string> served = registeredRoutes(*StartHTTP(site));
    EXPECT_TRUE(served.contains("GET /api/devices/{id}"));  // the path parameter is named as the document names it
    EXPECT_EQ(missingFrom(documented, served), "") << "registered by the program but not in the API document";
    EXPECT_EQ(missingFrom(served, documented), "") << "in the API document but not registered by the program";

    // The metrics-only listener serves a part of the same routes.
    const std::set<std::string> metricsOnly = registeredRoutes(*StartMetricsHTTP(site));
    EXPECT_EQ(metricsOnly, std::set<std::string>{"GET /metrics"});
    EXPECT_EQ(missingFrom(documented, metricsOnly), "");
}

}  // namespace
}  // namespace tamrix
