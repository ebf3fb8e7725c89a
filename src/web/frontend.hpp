#pragma once
// Serves the embedded UI tree as the router's no-route handler.
#include "http/router.hpp"

namespace tamrix::web {

// Forms the tree from the embedded files and installs the no-route handler;
// logs "embedded dist not found, frontend unavailable" when it cannot.
void installFrontend(http::Router& router);

}  // namespace tamrix::web
