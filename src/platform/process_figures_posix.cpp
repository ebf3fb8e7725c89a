// Read from /proc, where Linux keeps them; elsewhere the figures getrusage
// and getrlimit give.
#include "platform/process_figures.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tamrix::platform {
namespace {

std::optional<double> residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return std::nullopt;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::optional<double> openFds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    long long count = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    return static_cast<double>(count - 1);  // less the one reading the folder
}

// The process's start in clock ticks after boot (field 22 of /proc/self/stat)
// plus the boot time from /proc/stat.
std::optional<double> startTimeSeconds() {
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces and parentheses: fields
    // are counted after its last closing parenthesis.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return std::nullopt;
    const double startTicks = std::strtod(field.c_str(), nullptr);

    std::ifstream boot("/proc/stat");
    std::string line;
    while (std::getline(boot, line)) {
        if (line.rfind("btime ", 0) != 0) continue;
        const double bootTime = std::strtod(line.c_str() + 6, nullptr);
        const long ticks = ::sysconf(_SC_CLK_TCK);
        if (ticks <= 0 || bootTime <= 0) return std::nullopt;
        return bootTime + startTicks / static_cast<double>(ticks);
    }
    return std::nullopt;
}

}  // namespace

ProcessFigures readProcessFigures() {
    ProcessFigures f;
    f.residentBytes = residentBytes();
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        f.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    f.openFds = openFds();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        f.maxFds = static_cast<double>(limit.rlim_cur);
    f.startTimeSeconds = startTimeSeconds();
    return f;
}

}  // namespace tamrix::platform
