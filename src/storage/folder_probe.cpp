#include "storage/folder_probe.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tamrix::storage {
namespace {

int processId() {
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

Error osError(std::string_view op, const std::filesystem::path& p, int err) {
    const std::error_code code(err, std::generic_category());
    return Error(std::string(op) + " " + p.string() + ": " + code.message(), code);
}

}  // namespace

std::filesystem::path folderOf(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    auto absolute = std::filesystem::absolute(dir, ec);
    if (ec) return dir;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();  // "/a/b/" -> "/a/b"
    return absolute;
}

bool fileWritableInPlace(const std::filesystem::path& file) {
#ifdef _WIN32
    const int fd = ::_wopen(file.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    ::_close(fd);
#else
    // Opened for writing, never created nor truncated.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
#endif
    return true;
}

MaybeError probeFolderWritable(const std::filesystem::path& folder) {
    // A name of this process's own, so that a probe never meets another's.
    const std::filesystem::path probe = folder / (".write-probe-" + std::to_string(processId()) + ".tmp");
#ifdef _WIN32
    std::FILE* f = ::_wfopen(probe.c_str(), L"wb");  // the folder's name as Windows spells it
#else
    std::FILE* f = std::fopen(probe.c_str(), "wb");
#endif
    if (!f) return osError("create", probe, errno);
    // Some bytes, flushed: a full disk refuses them even where it still
    // lets an empty file be made.
    constexpr char kBytes[4096] = {};
    MaybeError failed;
    if (std::fwrite(kBytes, 1, sizeof kBytes, f) != sizeof kBytes || std::fflush(f) != 0) failed = osError("write", probe, errno);
    if (std::fclose(f) != 0 && !failed) failed = osError("close", probe, errno);
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    if (ec && !failed) failed = Error("remove " + probe.string() + ": " + ec.message(), ec);
    return failed;
}

}  // namespace tamrix::storage
