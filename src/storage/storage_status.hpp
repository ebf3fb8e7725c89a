#pragma once
// Whether the program's changes reach the disk, as the page's banner shows
// it: the data folder's check at start, the inventory's last save and the
// history's writes. Each part reports its own trouble here; the status route
// reads the whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tamrix::storage {

enum class Problem {
    None,
    FolderNotWritable,  // the check at start failed: nothing will be saved
    DiskFull,           // writes fail for want of space; they are retried
    WriteFailed,        // writes fail for another reason; they are retried
};
std::string_view problemName(Problem p) noexcept;  // "", "folder_not_writable", "disk_full", "write_failed"

// A failed write's kind: a full disk or quota, or anything else.
Problem problemOf(const Error& e);

// What a part that writes reports of itself.
struct WriteTrouble {
    Problem problem = Problem::None;
    std::string error;          // the last failure's text
    std::uint64_t queued = 0;   // what waits to be written (history events)
};

struct StorageSnapshot {
    std::string folder;
    Problem problem = Problem::None;  // the first that holds: folder, inventory, history
    std::string error;
    bool inventorySaving = true;      // the inventory's file takes its changes
    bool historySaving = true;        // the history's file takes its events
    std::uint64_t historyQueued = 0;  // events waiting for the history's file
};

class StorageStatus {
public:
    explicit StorageStatus(std::filesystem::path folder);

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // The check at start; none: the folder took the probe.
    void setFolderCheck(MaybeError failure);
    // The inventory's last save: none when it was written.
    void setInventorySave(MaybeError failure);
    // Asked at each snapshot (the history keeps its own state).
    void setHistorySource(std::function<std::optional<WriteTrouble>()> source);

    StorageSnapshot snapshot() const;
    // The check at start failed: nothing can be saved in the folder.
    bool folderNotWritable() const;

private:
    const std::filesystem::path folder_;
    mutable std::mutex mu_;
    MaybeError folderFailure_;
    MaybeError inventoryFailure_;
    std::function<std::optional<WriteTrouble>()> historySource_;
};

}  // namespace tamrix::storage
