/*
 * Starts the executable as a child process inside a lab namespace and lets a test watch and stop
 * it. The constructor sends the child's output to files in the working directory, and the waiting
 * methods poll those files or the process state until a time limit. pid_ ties the calls together:
 * it holds the child's id until waitForExit or the destructor has reaped it.
 */
#include "process/app_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tamrix::process_testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tests the condition before the clock, so it runs at least once even with a limit of zero, then
// again after each 20 ms sleep.
template <class Ready>
bool pollUntil(std::chrono::seconds limit, Ready ready) {
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

AppRun::AppRun(const Lab& lab, const std::string& workDir, const std::string& searchPath, std::optional<User> runAs,
               const std::vector<std::string>& extraArgs)
    : workDir_(workDir) {
    // Started through `ip netns exec` (which execs in place, so the process id
    // is the executable's): even if the test's own namespace switch went
    // wrong, the executable can only ever run inside the lab.
    std::vector<std::string> args{ipCommand(), "netns", "exec", lab.name()};
    // The user switch comes after the namespace switch in the command, because entering a
    // namespace needs privileges that the target user may lack.
    if (runAs) {
        args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(runAs->uid),
                                 "--regid=" + std::to_string(runAs->gid), "--clear-groups"});
    }
    args.emplace_back(TAMRIX_EXECUTABLE);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<std::string> env{"PATH=" + searchPath};
    std::vector<char*> argv, envp;
    // These pointers refer into the strings of args and env, so neither vector may change from
    // here until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they were added. The directory change must
    // come first for the relative output names to open in workDir, where stdoutText and stderrText
    // look for them.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a usable path. It returns the error
    // number instead of setting errno.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("starting the executable: ") + std::strerror(rc));
    pid_ = pid;
}

AppRun::~AppRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string AppRun::stdoutText() const { return readFile(workDir_ + "/stdout.txt"); }
std::string AppRun::stderrText() const { return readFile(workDir_ + "/stderr.txt"); }

std::string AppRun::waitForFirstStdoutLine(std::chrono::seconds limit) const {
    std::string text;
    pollUntil(limit, [&] {
        text = stdoutText();
        return text.find('\n') != std::string::npos;
    });
    return text.substr(0, text.find('\n'));
}

bool AppRun::waitForStderr(const std::string& text, std::chrono::seconds limit) const {
    return pollUntil(limit, [&] { return stderrText().find(text) != std::string::npos; });
}

void AppRun::signal(int number) const { ::kill(pid_, number); }

std::optional<int> AppRun::waitForExit(std::chrono::seconds limit) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so a poll never blocks. After a
    // timeout pid_ is kept, and the destructor still kills and reaps the child.
    const bool ended = pollUntil(limit, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return std::nullopt;
    // The id is free for reuse once reaped; -1 keeps the destructor from signalling it.
    pid_ = -1;
    return status;
}

}  // namespace tamrix::process_testing
