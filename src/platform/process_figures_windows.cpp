/*
 * Fills the figures from separate queries on the current process, so a failed query leaves only
 * its own figures empty; maxFds stays unset here.
 */
#include "platform/process_figures.hpp"

#include <windows.h>
#include <psapi.h>

namespace tamrix::platform {
namespace {

// FILETIME counts 100 ns steps; as a point in time, since 1601-01-01.
double fileTimeSteps(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart);
}

constexpr double kStepsPerSecond = 1e7;
constexpr double kUnixEpochSteps = 116444736000000000.0;

}  // namespace

ProcessFigures readProcessFigures() {
    ProcessFigures f;
    // A pseudo handle, which needs no closing.
    HANDLE self = ::GetCurrentProcess();
    PROCESS_MEMORY_COUNTERS memory{};
    if (::K32GetProcessMemoryInfo(self, &memory, sizeof memory))
        f.residentBytes = static_cast<double>(memory.WorkingSetSize);
    FILETIME created, exited, kernel, user;
    if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
        // Kernel and user times are durations, so no epoch is subtracted, unlike the creation
        // time: 116444736010000000 steps less the epoch leaves 10000000, giving 1.0 second.
        f.cpuSeconds = (fileTimeSteps(kernel) + fileTimeSteps(user)) / kStepsPerSecond;
        f.startTimeSeconds = (fileTimeSteps(created) - kUnixEpochSteps) / kStepsPerSecond;
    }
    DWORD handles = 0;
    if (::GetProcessHandleCount(self, &handles)) f.openFds = static_cast<double>(handles);
    return f;
}

}  // namespace tamrix::platform
