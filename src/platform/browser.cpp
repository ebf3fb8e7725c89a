#include "platform/browser.hpp"

#include <string>

namespace tamrix::platform {

std::string_view osName() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#elif defined(__OpenBSD__)
    return "openbsd";
#elif defined(__NetBSD__)
    return "netbsd";
#else
    return "unknown";
#endif
}

Command browserCommandForOS(std::string_view os, std::string_view url) {
    const std::string u(url);
    // `start` takes its first quoted argument as the window title, so an
    // empty title goes first and the URL is taken as the thing to open.
    if (os == "windows") return {"cmd", {"/c", "start", "", u}};
    if (os == "darwin") return {"open", {u}};
    return {"xdg-open", {u}};
}

MaybeError openBrowser(std::string_view url) {
    auto started = startDetached(browserCommandForOS(osName(), url));
    if (!started) return started.error();
    return std::nullopt;
}

}  // namespace tamrix::platform
