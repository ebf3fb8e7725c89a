// GET /api/openapi.json: the embedded document, as the source file holds it,
// through the real router and server (the browser guard applies as to the
// other API routes).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/openapi.hpp"
#include "http/router.hpp"
#include "json/json.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

std::string sourceDocument() {
    std::ifstream in(TAMRIX_OPENAPI_SOURCE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OpenApiRoute, ServesTheDocumentAsTheSourceFileHoldsIt) {
    auto router = std::make_shared<http::Router>();
    router->useBrowserGuard();
    auto api = router->group("/api");
    registerOpenApiRoute(api);
    testing::RunningServer server(router);

    testing::HttpClient client(server.port());
    const http::Response res = client.request("GET", "/api/openapi.json");
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[http::bhttp::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(std::string(res.body()), sourceDocument());
    const auto doc = json::parse(std::string(res.body()));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->at("openapi"), "3.1.0");

    const http::Response cross = client.request("GET", "/api/openapi.json", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(cross.result_int(), 403);
}

}  // namespace
}  // namespace tamrix
