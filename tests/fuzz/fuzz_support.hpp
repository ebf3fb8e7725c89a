#pragma once
// Shared by the fuzz targets: a failed property ends the run like a crash,
// so the fuzzer keeps the input that shows it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tamrix::fuzz {

inline void require(bool property, const char* what, std::string_view input = {}) {
    if (property) return;
    std::fprintf(stderr, "property failed: %s\n", what);
    if (!input.empty()) std::fprintf(stderr, "  with: %.*s\n", static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace tamrix::fuzz
