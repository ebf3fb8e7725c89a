#pragma once
// Replacing a file's whole content so that a crash or a full disk during the
// write never leaves it truncated: the bytes go to "<name>.tmp" beside it,
// are flushed to the disk, and only then renamed over the old file.
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.hpp"

namespace tamrix {

// Writes bytes as the new content of path. A new file gets mode 0644 (less
// the umask); an existing file keeps its mode. On failure the old file is
// left as it was and the temporary file is removed.
//
// A file the process may not write itself (read-only to it) is left alone
// and the open error returned. When the temporary file cannot be created
// (a folder the process may not write to), the file is rewritten in place
// instead, after a WARN line that says why (once a day per file).
MaybeError replaceFileContent(const std::filesystem::path& path, std::string_view bytes);

// The same with the content produced piece by piece, so that it never has
// to be held whole: produce calls write for each piece in order and returns
// the first error of write, or its own error, which abandons the new
// content and leaves the old file as it was.
using ChunkWriter = std::function<MaybeError(std::string_view)>;
using ContentProducer = std::function<MaybeError(const ChunkWriter& write)>;
MaybeError replaceFileContent(const std::filesystem::path& path, const ContentProducer& produce);

// Removes "<name>.tmp" left beside path by a process that was stopped while
// writing it; true when there was one.
bool removeStaleTempFile(const std::filesystem::path& path);

}  // namespace tamrix
