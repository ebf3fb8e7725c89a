#pragma once
// A backup of the site as one zip: db.json as the shutdown save would write
// it now, and site.sqlite copied through SQLite's online backup (one read
// transaction: a consistent file even while the history writes, its -wal
// content included), never as the bytes of a file being written.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "inventory/inventory.hpp"

namespace tamrix::backup {

struct Backup {
    std::string fileName;  // tamrix-backup-<site>-<YYYYMMDD-HHMMSS>.zip (local time)
    std::string zip;
};

// `historyFile`: the history's file, or none for a site without history (a
// file that does not exist yet is left out too).
Result<Backup> makeBackup(const Inventory& inventory, const std::optional<std::filesystem::path>& historyFile,
                          std::string_view siteName, std::chrono::system_clock::time_point now);

// The history's file as a consistent database image; none when it does not exist.
Result<std::optional<std::string>> copyHistoryFile(const std::filesystem::path& file);

// The site's part of the file name: letters, digits and "-" of the name
// (others become "-"), at most 40; "site" when nothing is left.
std::string fileNamePart(std::string_view siteName);

}  // namespace tamrix::backup
