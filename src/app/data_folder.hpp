#pragma once
// The data folder at start, before any file of it is opened: one copy of the
// program per folder (a system lock held while the program runs), and
// whether the folder takes the program's files.
#include <filesystem>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "platform/folder_lock.hpp"

namespace tamrix::app {

struct FolderClaim {
    // Held for as long as the program runs; null where the folder cannot be
    // locked (a WARN said so) or another copy holds it.
    std::unique_ptr<platform::FolderLock> lock;
    // Set when another copy holds the folder: it was named, the browser was
    // sent to it, and the process ends with this status having touched no file.
    std::optional<int> exitStatus;
};
// The folder asked for with --data-dir, made when missing: the reason (logged
// as an ERROR naming the folder) when it cannot be made, is no folder, or
// takes no file; none when the program can keep its files there.
MaybeError prepareDataFolder(const std::filesystem::path& folder);

FolderClaim claimDataFolder(const std::filesystem::path& folder);

// Writes and removes a probe file: the failure (logged as an ERROR) when the
// folder cannot take the inventory's file, none when it can. A folder that
// takes no new file but holds an inventory file the program may rewrite in
// place is a WARN and no failure.
MaybeError checkDataFolderWritable(const std::filesystem::path& folder, const std::filesystem::path& inventoryFile);

// Whether `url` is an address this program writes as its own (the lock's
// file is anybody's to change, and the address goes to the browser opener).
bool isOwnBrowserAddress(std::string_view url);

}  // namespace tamrix::app
