// GET /api/openapi.json: the API document, one shared body for every answer.
#include <memory>
#include <string>

#include "api/openapi.hpp"

namespace tamrix {

void registerOpenApiRoute(http::Router::Group& api) {
    auto body = std::make_shared<const std::string>(kOpenApiDocument);
    api.GET("/openapi.json", [body](http::Context& c) { c.writeShared(200, "application/json; charset=utf-8", body); });
}

}  // namespace tamrix
