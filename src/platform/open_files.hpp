#pragma once
// The limit on open files. Each device query in flight and each HTTP
// connection holds one descriptor, so a server process raises its soft limit
// to the hard one at start, as servers do.
#include <cstdint>
#include <optional>

#include "common/error.hpp"

namespace tamrix::platform {

struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;  // the most the soft limit may be raised to
};

// The current limit; nothing where the system has no such limit (Windows).
std::optional<OpenFileLimit> openFileLimit();

// Raises the soft limit to the hard one and returns the limit now in force;
// nothing where the system has no such limit.
Result<std::optional<OpenFileLimit>> raiseOpenFileLimit();

}  // namespace tamrix::platform
