#pragma once
// The built web UI (index.html and assets/), compiled into the executable.
#include <cstddef>
#include <span>

namespace tamrix::web {

struct EmbeddedFile {
    const char* name;           // path inside the tree, e.g. "assets/index-Kk2lFOuV.js"
    const unsigned char* data;
    std::size_t size;
};

// Generated at build time; empty when the UI was not built.
std::span<const EmbeddedFile> embeddedDistFiles();

}  // namespace tamrix::web
