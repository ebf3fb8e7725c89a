/*
 * Reads and raises the process's RLIMIT_NOFILE pair; a failed first read gives nothing in
 * openFileLimit but an Error carrying errno in raiseOpenFileLimit.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace tamrix::platform {

std::optional<OpenFileLimit> openFileLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
    return OpenFileLimit{static_cast<std::uint64_t>(r.rlim_cur), static_cast<std::uint64_t>(r.rlim_max)};
}

Result<std::optional<OpenFileLimit>> raiseOpenFileLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
        const std::error_code code(errno, std::generic_category());
        return Error("getrlimit: " + code.message(), code);
    }
    if (r.rlim_cur != r.rlim_max) {
        rlimit raised = r;
        // The hard limit goes back unchanged, because an unprivileged process cannot raise it
        // again once lowered.
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            const std::error_code code(errno, std::generic_category());
            return Error("setrlimit: " + code.message(), code);
        }
    }
    // Read again to report what is in force; should this read fail, the result is an empty
    // optional, not an Error.
    return openFileLimit();
}

}  // namespace tamrix::platform
