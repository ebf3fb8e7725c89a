#pragma once
// Serves the embedded UI tree as the router's no-route handler.
#include "common/error.hpp"
#include "http/router.hpp"
#include "web/file_tree.hpp"

namespace tamrix::web {

// Forms the tree from the embedded files and installs the no-route handler;
// logs "embedded dist not found, frontend unavailable" when it cannot.
void installFrontend(http::Router& router);

// The same with a given tree: unknown API paths and "/healthz" get the 404
// envelope, files of the tree are served, every other path gets index.html.
// When `tree` is an error it is logged and non-API paths get a page saying
// the UI is not available (the API keeps working). Every answer for a non-API
// path forbids being shown in another site's frame (Content-Security-Policy
// frame-ancestors 'none' and X-Frame-Options DENY).
void installFrontend(http::Router& router, Result<FileTree> tree);

}  // namespace tamrix::web
