#pragma once
// An exclusive lock on a data folder for as long as the program runs, so
// that two copies never work on the same files. The lock is a system lock
// on a file in the folder, released by the system when the process ends in
// any way (a crash or a kill included); the file itself stays and tells a
// second copy who holds the lock: its process id and its address.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"

namespace tamrix::platform {

// The lock's file in a data folder.
inline constexpr std::string_view kFolderLockName = "tamrix-ibms.lock";

class FolderLock {
public:
    // Who holds the lock, as the holder wrote it (empty where it has not yet).
    struct HeldElsewhere {
        std::string pid;
        std::string address;
    };
    using Outcome = std::variant<std::unique_ptr<FolderLock>, HeldElsewhere, Error>;

    // Takes the lock without waiting. A folder where the lock's file can
    // neither be made nor opened is an Error. Seen from another holder, the
    // file is left exactly as it was.
    static Outcome acquire(const std::filesystem::path& folder);
    // What the holder of the folder's lock wrote (for a copy that found it held).
    static HeldElsewhere readHolder(const std::filesystem::path& folder);

    ~FolderLock();  // releases the lock
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Writes this process's id and `address` into the file for a second copy
    // to read; the lock holds whether or not this works.
    MaybeError publish(std::string_view address);

private:
    struct Handle;
    explicit FolderLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// The file's content: "pid=<id>\naddress=<address>\n", and its reading.
std::string folderLockText(std::string_view pid, std::string_view address);
FolderLock::HeldElsewhere parseFolderLockText(std::string_view text);

}  // namespace tamrix::platform
