#pragma once
// For benchmarks that run the server in process: the log is dropped and
// standard output (the access log) goes to /dev/null, so that writing it costs
// what it costs without flooding the page; the figures go to the original
// standard output, which this returns.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "log/log.hpp"

namespace tamrix::bench {

inline std::FILE* silenceServerOutput() {
    log::setSinkForTesting([](std::string_view) {});
    std::fflush(stdout);
    const int keep = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (keep < 0 || null < 0) return stdout;
    ::dup2(null, 1);
    ::close(null);
    std::FILE* figures = ::fdopen(keep, "w");
    return figures ? figures : stdout;
}

}  // namespace tamrix::bench
