#pragma once
// A writer child killed with SIGKILL mid-work, for the crash tests: the child
// reports its progress as "<count> <steady clock ms>" lines on standard
// output (reportProgress), the test starts it, kills it after a while and
// reads what it had reported by when (runAndKill).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tamrix::testing {

// Milliseconds of the steady clock, which the child and the test share.
inline long steadyMs() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count());
}

// In the child: one progress line; false when standard output is gone.
inline bool reportProgress(long count) {
    const std::string line = std::to_string(count) + " " + std::to_string(steadyMs()) + "\n";
    return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

struct KilledWriter {
    bool killed = false;   // false: the child had ended before the kill
    long killedAtMs = 0;   // steadyMs() just before the kill
    std::map<long, long> countAt;  // ms -> the count reported then
};

// Runs `program` with `args`, kills it with SIGKILL after `runFor` and
// collects the progress it reported.
inline KilledWriter runAndKill(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds runFor) {
    // Everything the child needs is made before the fork.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(runFor);
    KilledWriter run;
    run.killedAtMs = steadyMs();
    if (::kill(child, SIGKILL) != 0) throw std::runtime_error("kill failed");
    int status = 0;
    ::waitpid(child, &status, 0);
    run.killed = WIFSIGNALED(status);

    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    std::istringstream lines(text);
    for (long count, ms; lines >> count >> ms;) run.countAt[ms] = count;
    return run;
}

}  // namespace tamrix::testing
