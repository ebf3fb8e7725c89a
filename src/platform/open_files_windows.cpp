#include "platform/open_files.hpp"

namespace tamrix::platform {

// Windows sockets are handles without a per-process soft limit to raise.
std::optional<OpenFileLimit> openFileLimit() { return std::nullopt; }
Result<std::optional<OpenFileLimit>> raiseOpenFileLimit() { return std::optional<OpenFileLimit>{}; }

}  // namespace tamrix::platform
