#include "platform/folder_lock.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tamrix::platform {

namespace {
Error osError(std::string_view op, const std::filesystem::path& p, int err) {
    const std::error_code code(err, std::generic_category());
    return Error(std::string(op) + " " + p.string() + ": " + code.message(), code);
}
}  // namespace

struct FolderLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);  // the lock goes with the descriptor
    }
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::~FolderLock() = default;

FolderLock::Outcome FolderLock::acquire(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFolderLockName;
    auto handle = std::make_unique<Handle>();
    // Never truncated on open: a second copy must leave the holder's text.
    // O_NOFOLLOW: a link planted in its place is not followed.
    handle->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A read-only folder that already holds the file: a lock still works on
    // a descriptor opened for reading.
    if (handle->fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int why = errno;
        handle->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // No file to lock there: the first cause is the one worth saying.
        if (handle->fd < 0) return osError("open", file, errno == ENOENT ? why : errno);
    }
    if (handle->fd < 0) return osError("open", file, errno);
    // flock, not fcntl: the lock belongs to this descriptor, not to every
    // descriptor of the process on the same file.
    while (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return readHolder(folder);
        return osError("lock", file, errno);
    }
    return std::unique_ptr<FolderLock>(new FolderLock(std::move(handle)));
}

MaybeError FolderLock::publish(std::string_view address) {
    const std::string text = folderLockText(std::to_string(::getpid()), address);
    if (::ftruncate(handle_->fd, 0) != 0) return Error("truncate the folder lock: " + std::error_code(errno, std::generic_category()).message());
    if (::pwrite(handle_->fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return Error("write the folder lock: " + std::error_code(errno, std::generic_category()).message());
    return std::nullopt;
}

}  // namespace tamrix::platform
