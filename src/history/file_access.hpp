#pragma once
// How the history's file sits in its folder, seen without following a link:
// what kind of entry it and its side files (the write-ahead log and its
// index) are, whether the folder takes new files, and setting the file aside
// under a dated name (the link itself, never what it points at).
#include <filesystem>

#include "common/error.hpp"

namespace tamrix::history {

// "<file>-wal" and "<file>-shm", SQLite's side files of a file in WAL mode,
// and "<file>-journal", that of a file in rollback mode (another program's).
std::filesystem::path walOf(const std::filesystem::path& file);
std::filesystem::path shmOf(const std::filesystem::path& file);
std::filesystem::path journalOf(const std::filesystem::path& file);

enum class EntryKind { Missing, File, Link, Other };
EntryKind entryKind(const std::filesystem::path& p);

// Makes and removes a file of a name no other has in `folder`: false when
// the folder cannot take one (read-only, or no permission).
bool folderTakesFiles(const std::filesystem::path& folder);

// Renames the file and its side files "<name>.unreadable-YYYYMMDD-HHMMSS"
// (a number added when that name is taken); a link is renamed as the link.
// Returns the new name of the file (of its write-ahead log when only that
// was there).
Result<std::filesystem::path> setAside(const std::filesystem::path& file);

}  // namespace tamrix::history
