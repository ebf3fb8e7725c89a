// Binds the front-end handler to the files compiled into the executable; kept
// apart so that tests of the handler link without the generated UI data.
#include "web/embedded_dist.hpp"
#include "web/frontend.hpp"

namespace tamrix::web {

void installFrontend(http::Router& router) { installFrontend(router, FileTree::fromEmbedded(embeddedDistFiles())); }

}  // namespace tamrix::web
