#pragma once
// The figures a monitoring system expects of every process it scrapes:
// resident memory, CPU time, open descriptors and when the process started.
// A figure the system cannot tell is left out, never guessed.
#include <optional>

namespace tamrix::platform {

struct ProcessFigures {
    std::optional<double> residentBytes;
    std::optional<double> cpuSeconds;         // user and system time
    std::optional<double> openFds;            // open descriptors (handles on Windows)
    std::optional<double> maxFds;             // the soft limit on open descriptors
    std::optional<double> startTimeSeconds;   // since 1970-01-01 UTC
};

ProcessFigures readProcessFigures();

}  // namespace tamrix::platform
