#pragma once
// The checker of the monitoring system itself, when it is installed
// (scripts/setup-deps --test installs it): `promtool check metrics` over a page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tamrix::testing {

inline std::string promtool() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/promtool";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// What the checker said (nothing for a page it takes as it is) and whether it
// ended with status 0.
struct PromtoolVerdict {
    bool passed = false;
    std::string output;
};

inline PromtoolVerdict checkWithPromtool(const std::string& tool, const std::string& page) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("tamrix-metrics-" + std::to_string(::getpid()) + ".txt")).string();
    {
        std::ofstream out(file, std::ios::binary);
        out << page;
    }
    const std::string command = tool + " check metrics < " + file + " 2>&1";
    PromtoolVerdict verdict;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        std::filesystem::remove(file);
        verdict.output = "popen failed";
        return verdict;
    }
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) verdict.output.append(buf, n);
    const int status = ::pclose(p);
    std::filesystem::remove(file);
    verdict.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return verdict;
}

}  // namespace tamrix::testing
