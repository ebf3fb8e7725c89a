#pragma once
// Whether the data folder can take the inventory's file: a probe file is
// created, written, flushed and removed again. Run once at start, so that a
// folder the program cannot write to is said at once, not at the first save.
#include <filesystem>

#include "common/error.hpp"

namespace tamrix::storage {

// None when the folder took the probe; else why not (the error keeps the
// platform code: permission denied, read-only file system, no space).
MaybeError probeFolderWritable(const std::filesystem::path& folder);

// True when `file` exists and this process may write it: in a folder it
// cannot add files to, the save then rewrites the file in place.
bool fileWritableInPlace(const std::filesystem::path& file);

// The folder a file lives in, as an absolute path (the working directory
// for a bare name).
std::filesystem::path folderOf(const std::filesystem::path& file);

}  // namespace tamrix::storage
