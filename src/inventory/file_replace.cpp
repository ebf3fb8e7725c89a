#include "inventory/file_replace.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "log/log.hpp"
#include "log/rate_gate.hpp"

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
Fd openInPlace(const fs::path& p) {
    return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
Fd openForWriteCheck(const fs::path& p) { return ::_wopen(p.c_str(), _O_WRONLY | _O_BINARY); }
int flushToDisk(Fd fd) { return ::_commit(fd); }
int closeFd(Fd fd) { return ::_close(fd); }
void keepModeOf(const fs::path&, Fd) {}
void syncDirectoryOf(const fs::path&) {}

#else

using Fd = int;
Fd openTemp(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
Fd openInPlace(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
// Opens an existing file for writing without changing it, to learn whether
// the process may write it.
Fd openForWriteCheck(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }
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

namespace {

// The file that is replaced (a symbolic link stays in place; its target is
// the file that is replaced) and its temporary file beside it.
struct Paths {
    fs::path target;
    fs::path temp;
};

Paths pathsFor(const fs::path& path) {
    Paths p{path, {}};
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        auto resolved = fs::weakly_canonical(path, ec);
        if (!ec) p.target = resolved;
    }
    p.temp = p.target;
    p.temp += ".tmp";
    return p;
}

// Writes every byte to fd; the error names the file.
MaybeError writeAll(Fd fd, std::string_view bytes, const fs::path& name) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto n = writeSome(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return osError("write", name, n == 0 ? ENOSPC : errno);  // no progress: a full disk
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// The old file, or the error that says why the process may not write it.
MaybeError checkWritable(const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec)) return std::nullopt;
    const Fd fd = openForWriteCheck(target);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS) return osError("open", target, err);
        return std::nullopt;  // anything else shows when the file is written
    }
    closeFd(fd);
    return std::nullopt;
}

// Rewrites the file itself: not safe against a crash halfway, so used only
// when no temporary file can be made. The content is produced whole first,
// so that a failure to produce it leaves the old file untouched.
MaybeError writeInPlace(const fs::path& target, const ContentProducer& produce) {
    std::string content;
    if (auto err = produce([&](std::string_view piece) -> MaybeError {
            content.append(piece);
            return std::nullopt;
        }))
        return err;
    const Fd fd = openInPlace(target);
    if (fd < 0) return osError("open", target, errno);
    if (auto err = writeAll(fd, content, target)) {
        closeFd(fd);
        return err;
    }
    if (flushToDisk(fd) != 0) {
        const int err = errno;
        closeFd(fd);
        return osError("sync", target, err);
    }
    if (closeFd(fd) != 0) return osError("close", target, errno);
    return std::nullopt;
}

}  // namespace

MaybeError replaceFileContent(const fs::path& path, std::string_view bytes) {
    return replaceFileContent(path, [bytes](const ChunkWriter& write) { return write(bytes); });
}

MaybeError replaceFileContent(const fs::path& path, const ContentProducer& produce) {
    const Paths p = pathsFor(path);
    // A file its owner made read-only stays as it is, as a write in place
    // would fail on it; the rename below would replace it regardless.
    if (auto err = checkWritable(p.target)) return err;

    std::error_code ec;
    // A temporary file left by an earlier crash is started afresh.
    fs::remove(p.temp, ec);
    const Fd fd = openTemp(p.temp);
    if (fd < 0) {
        const Error why = osError("open", p.temp, errno);
        // Said once a day per file: the periodic save meets it every minute.
        static log::RateGate said(std::chrono::hours(24));
        if (said.pass(p.target.string()))
            log::warn("cannot create temporary file, writing the file in place", {{"error", why}});
        return writeInPlace(p.target, produce);
    }
    keepModeOf(p.target, fd);

    auto abandon = [&](Error err) -> MaybeError {
        closeFd(fd);
        std::error_code ignored;
        fs::remove(p.temp, ignored);
        return err;
    };
    if (auto err = produce([&](std::string_view piece) { return writeAll(fd, piece, p.temp); })) return abandon(*err);
    if (flushToDisk(fd) != 0) return abandon(osError("sync", p.temp, errno));
    if (closeFd(fd) != 0) {
        const int err = errno;
        std::error_code ignored;
        fs::remove(p.temp, ignored);
        return osError("close", p.temp, err);
    }
    if (auto err = renameReplacing(p.temp, p.target)) {
        std::error_code ignored;
        fs::remove(p.temp, ignored);
        return err;
    }
    syncDirectoryOf(p.target);
    return std::nullopt;
}

bool removeStaleTempFile(const fs::path& path) {
    std::error_code ec;
    return fs::remove(pathsFor(path).temp, ec);
}

}  // namespace tamrix
