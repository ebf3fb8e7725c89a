#include "inventory/file_replace.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/windows_text.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tamrix {
namespace {

namespace fs = std::filesystem;

Error osError(std::string_view op, const fs::path& p, int err) {
    const std::error_code code(err, std::generic_category());
    return Error(std::string(op) + " " + p.string() + ": " + code.message(), code);
}

// The one step that differs between platforms in meaning: on POSIX rename
// replaces the target atomically; on Windows it must map to a move that
// replaces an existing file.
#ifdef _WIN32
MaybeError renameReplacing(const fs::path& from, const fs::path& to) {
    // Replaces the old file in one step, and returns only once the move has
    // reached the disk.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
    return platform::lastWindowsError("rename " + from.string() + " " + to.string());
}
#else
MaybeError renameReplacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error("rename " + from.string() + " " + to.string() + ": " + ec.message(), ec);
    return std::nullopt;
}
#endif

#ifdef _WIN32

using Fd = int;
Fd openTemp(const fs::path& p) {
    return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int writeSome(Fd fd, const char* data, std::size_t n) {
    return ::_write(fd, data, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
int flushToDisk(Fd fd) { return ::_commit(fd); }
int closeFd(Fd fd) { return ::_close(fd); }
void keepModeOf(const fs::path&, Fd) {}
void syncDirectoryOf(const fs::path&) {}

#else

using Fd = int;
Fd openTemp(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
ssize_t writeSome(Fd fd, const char* data, std::size_t n) { return ::write(fd, data, n); }
int flushToDisk(Fd fd) { return ::fsync(fd); }
int closeFd(Fd fd) { return ::close(fd); }

// The old file's permissions carry over, as they would with a rewrite in place.
void keepModeOf(const fs::path& target, Fd fd) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
}

// Makes the rename itself durable; a failure here loses no data, so it is not
// reported.
void syncDirectoryOf(const fs::path& target) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

#endif

}  // namespace

MaybeError replaceFileContent(const fs::path& path, std::string_view bytes) {
    // A symbolic link stays in place; its target is the file that is replaced.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        auto resolved = fs::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    fs::path temp = target;
    temp += ".tmp";

    // A temporary file left by an earlier crash is started afresh.
    fs::remove(temp, ec);
    const Fd fd = openTemp(temp);
    if (fd < 0) return osError("open", temp, errno);
    keepModeOf(target, fd);

    auto fail = [&](std::string_view op) -> MaybeError {
        const int err = errno;
        closeFd(fd);
        std::error_code ignored;
        fs::remove(temp, ignored);
        return osError(op, temp, err);
    };
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto n = writeSome(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;  // no progress: treat as a full disk
            return fail("write");
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flushToDisk(fd) != 0) return fail("sync");
    if (closeFd(fd) != 0) {
        const int err = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return osError("close", temp, err);
    }
    if (auto err = renameReplacing(temp, target)) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return err;
    }
    syncDirectoryOf(target);
    return std::nullopt;
}

}  // namespace tamrix
