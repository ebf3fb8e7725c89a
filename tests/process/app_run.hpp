#pragma once
// The real executable, started inside a lab namespace in a working directory
// of its own, with its standard output and error captured in files.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/lab.hpp"

namespace tamrix::process_testing {

// The first line the executable prints on standard output, once it serves.
inline const std::string kBanner = "server starting at http://127.0.0.1:8081/";

class AppRun {
public:
    // `searchPath` becomes the executable's PATH, which decides what it finds
    // as the browser opener; `args` follow the executable's name.
    // With `runAs` set, the executable runs as that user and group (through
    // setpriv, which execs in place) instead of as root.
    struct User {
        unsigned uid;
        unsigned gid;
    };
    AppRun(const Lab& lab, const std::string& workDir, const std::string& searchPath,
           std::optional<User> runAs = std::nullopt, const std::vector<std::string>& args = {});
    // Kills the process if a test left it running.
    ~AppRun();
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    // The first line on standard output, without its line feed; empty when
    // none came within the time limit.
    std::string waitForFirstStdoutLine(std::chrono::seconds limit = std::chrono::seconds(30)) const;
    // Waits until standard error holds a line containing `text`.
    bool waitForStderr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) const;

    void signal(int number) const;
    // The wait status once the process ended; nullopt if it did not end in time
    // (it is then killed).
    std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(60));

    std::string stdoutText() const;
    std::string stderrText() const;

private:
    int pid_ = -1;
    std::string workDir_;
};

}  // namespace tamrix::process_testing
