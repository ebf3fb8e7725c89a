#pragma once
// The OpenAPI document of every route (src/api/openapi.json, embedded by the
// build) and GET /api/openapi.json, which serves it.
#include <string_view>

#include "http/router.hpp"

namespace tamrix {

extern const std::string_view kOpenApiDocument;

void registerOpenApiRoute(http::Router::Group& api);  // GET /openapi.json (api/openapi_route.cpp)

}  // namespace tamrix
