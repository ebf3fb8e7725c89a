#pragma once
// Replacing a file's whole content so that a crash or a full disk during the
// write never leaves it truncated: the bytes go to "<name>.tmp" beside it,
// are flushed to the disk, and only then renamed over the old file.
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace tamrix {

// Writes bytes as the new content of path. A new file gets mode 0644 (less
// the umask); an existing file keeps its mode. On failure the old file is
// left as it was and the temporary file is removed.
MaybeError replaceFileContent(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tamrix
