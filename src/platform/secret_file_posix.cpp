/*
 * Replaces a file in one step and reads it back whole through raw descriptors. A write goes to a
 * sibling ending in .tmp, is synced and then renamed over the target, so a failure before the
 * rename leaves the old contents untouched. A read collects blocks until end of file.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secret_file.hpp"

namespace tamrix::platform {
namespace {

// Copies errno before building strings, which may change it; callers likewise build the error
// before they close or unlink.
Error systemError(const std::string& what, const std::filesystem::path& path) {
    const int e = errno;
    return Error(what + " " + path.string() + ": " + std::strerror(e), std::error_code(e, std::generic_category()));
}

}  // namespace

MaybeError writeSecretFile(const std::filesystem::path& path, const std::string& secret) {
    // The name is fixed, so an interrupted write can leave this file behind; it is removed first
    // because O_EXCL refuses an existing name.
    const std::filesystem::path tmp = path.string() + ".tmp";
    ::unlink(tmp.c_str());
    // Created 0600 from the start: there is no moment when others may read it.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return systemError("cannot create", tmp);
    std::size_t done = 0;
    // A write may be partial: if 4 of 10 bytes go out, the next call offers the remaining 6.
    while (done < secret.size()) {
        const ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = systemError("cannot write", tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto err = systemError("cannot write", tmp);
        ::unlink(tmp.c_str());
        return err;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto err = systemError("cannot replace", path);
        ::unlink(tmp.c_str());
        return err;
    }
    return std::nullopt;
}

Result<std::optional<std::string>> readSecretFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file means no secret; an empty file yields an empty string.
        if (errno == ENOENT) return std::optional<std::string>();
        return systemError("cannot open", path);
    }
    // A file others could read is made private now: its secrets may already
    // be known, but no longer to anyone who reads it from here on.
    struct stat st{};
    // Mode 0644 masked with 077 gives 044, so it is tightened; 0600 gives 0 and stays.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = systemError("cannot read", path);
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked after each block: exactly 1048576 bytes pass, one more is refused.
        if (out.size() > 1024 * 1024) {
            ::close(fd);
            return Error("secret file " + path.string() + " is over 1 MB");
        }
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

}  // namespace tamrix::platform
