#include "storage/storage_status.hpp"

#include <cerrno>
#include <utility>

namespace tamrix::storage {

std::string_view problemName(Problem p) noexcept {
    switch (p) {
    case Problem::None: return "";
    case Problem::FolderNotWritable: return "folder_not_writable";
    case Problem::DiskFull: return "disk_full";
    case Problem::WriteFailed: return "write_failed";
    }
    return "";
}

Problem problemOf(const Error& e) {
    if (e.is(std::make_error_code(std::errc::no_space_on_device))) return Problem::DiskFull;
#ifdef EDQUOT
    if (e.is(std::error_code(EDQUOT, std::generic_category()))) return Problem::DiskFull;
#endif
    return Problem::WriteFailed;
}

StorageStatus::StorageStatus(std::filesystem::path folder) : folder_(std::move(folder)) {}

void StorageStatus::setFolderCheck(MaybeError failure) {
    std::lock_guard lock(mu_);
    folderFailure_ = std::move(failure);
}

void StorageStatus::setInventorySave(MaybeError failure) {
    std::lock_guard lock(mu_);
    inventoryFailure_ = std::move(failure);
}

void StorageStatus::setHistorySource(std::function<std::optional<WriteTrouble>()> source) {
    std::lock_guard lock(mu_);
    historySource_ = std::move(source);
}

bool StorageStatus::folderNotWritable() const {
    std::lock_guard lock(mu_);
    return folderFailure_.has_value();
}

StorageSnapshot StorageStatus::snapshot() const {
    std::function<std::optional<WriteTrouble>()> history;
    StorageSnapshot out;
    out.folder = folder_.string();
    {
        std::lock_guard lock(mu_);
        history = historySource_;
        if (folderFailure_) {
            out.problem = Problem::FolderNotWritable;
            out.error = folderFailure_->message();
            out.inventorySaving = false;
        }
        if (inventoryFailure_) {
            out.inventorySaving = false;
            if (out.problem == Problem::None) {
                out.problem = problemOf(*inventoryFailure_);
                out.error = inventoryFailure_->message();
            }
        }
    }
    // Asked outside the lock: the history takes its own.
    if (history) {
        if (auto trouble = history(); trouble && trouble->problem != Problem::None) {
            out.historySaving = false;
            out.historyQueued = trouble->queued;
            if (out.problem == Problem::None) {
                out.problem = trouble->problem;
                out.error = trouble->error;
            }
        }
    }
    return out;
}

}  // namespace tamrix::storage
