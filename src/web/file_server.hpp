#pragma once
// Answers a request from a FileTree the way a static file server does:
// "/index.html" redirects to "./", a directory without a trailing slash
// redirects to "<name>/", a directory with one gets its index.html, a file
// gets its bytes with a type chosen by extension (or by its first bytes),
// single byte ranges are honoured, and nothing is ever listed or cached.
#include <string_view>

#include "http/context.hpp"
#include "web/file_tree.hpp"

namespace tamrix::web {

// Serves c.path() (which a caller may have rewritten) from the tree.
void serveFromTree(http::Context& c, const FileTree& tree);

// The Content-Type for a file name, from its extension or, for unknown
// extensions, from its first bytes.
std::string_view contentTypeFor(std::string_view name, std::string_view content);

}  // namespace tamrix::web
