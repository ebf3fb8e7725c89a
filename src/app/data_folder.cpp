#include "app/data_folder.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "app/app.hpp"
#include "log/log.hpp"
#include "platform/browser.hpp"
#include "storage/folder_probe.hpp"

namespace tamrix::app {
namespace {

// How long a second copy waits for the running one to write its address
// (it writes it once it listens, moments after it took the lock).
constexpr std::chrono::seconds kHolderAddressWait{10};
constexpr std::chrono::milliseconds kHolderAddressPoll{100};

// Another copy holds the folder: say who, send the browser to it, and end
// without touching any file.
int yieldToRunningCopy(const std::filesystem::path& folder, platform::FolderLock::HeldElsewhere holder) {
    const auto giveUp = std::chrono::steady_clock::now() + kHolderAddressWait;
    while (holder.address.empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kHolderAddressPoll);
        holder = platform::FolderLock::readHolder(folder);
    }
    log::error("another copy of the program is using this folder",
               {{"pid", holder.pid}, {"address", holder.address}, {"folder", folder.string()}});
    if (isOwnBrowserAddress(holder.address)) {
        if (auto err = platform::openBrowser(holder.address))
            log::warn("failed to open default browser", {{"url", holder.address}, {"error", *err}});
    }
    return kExitAnotherCopy;
}

}  // namespace

bool isOwnBrowserAddress(std::string_view url) {
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (url.size() < kPrefix.size() + 2 || url.substr(0, kPrefix.size()) != kPrefix || url.back() != '/') return false;
    const std::string_view port = url.substr(kPrefix.size(), url.size() - kPrefix.size() - 1);
    if (port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

MaybeError prepareDataFolder(const std::filesystem::path& folder) {
    auto problem = [&folder](Error err) -> MaybeError {
        log::error("cannot use the data folder", {{"folder", folder.string()}, {"error", err}});
        return err;
    };
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
        return problem(Error("it is not a folder"));
    std::filesystem::create_directories(folder, ec);
    if (ec) return problem(Error("the folder cannot be made", ec));
    if (!std::filesystem::is_directory(folder, ec)) return problem(Error("it is not a folder"));
    if (auto err = storage::probeFolderWritable(folder)) return problem(*err);
    return std::nullopt;
}

FolderClaim claimDataFolder(const std::filesystem::path& folder) {
    FolderClaim claim;
    auto lock = platform::FolderLock::acquire(folder);
    if (auto* held = std::get_if<platform::FolderLock::HeldElsewhere>(&lock)) {
        claim.exitStatus = yieldToRunningCopy(folder, std::move(*held));
    } else if (auto* err = std::get_if<Error>(&lock)) {
        log::warn("cannot lock the data folder, another copy could use it too",
                  {{"folder", folder.string()}, {"error", *err}});
    } else {
        claim.lock = std::move(std::get<std::unique_ptr<platform::FolderLock>>(lock));
    }
    return claim;
}

MaybeError checkDataFolderWritable(const std::filesystem::path& folder, const std::filesystem::path& inventoryFile) {
    MaybeError problem = storage::probeFolderWritable(folder);
    if (!problem) return std::nullopt;
    if (storage::fileWritableInPlace(inventoryFile)) {
        // The inventory is still saved, rewritten in place.
        log::warn("cannot add files to the data folder, db.json will be rewritten in place",
                  {{"folder", folder.string()}, {"error", *problem}});
        return std::nullopt;
    }
    log::error("cannot write to the data folder, changes will not be saved",
               {{"folder", folder.string()}, {"error", *problem}});
    return problem;
}

}  // namespace tamrix::app
