/*
 * Starts the lab script as a child process, reads the name of its network namespace from the first
 * line it prints, and moves the calling thread there with setns. The child lives while the write
 * end of its input pipe is open, so closing that end and then waiting for the child is how a lab
 * is taken down. Only the calling thread moves; threads and processes it starts later inherit the
 * namespace. A lab must therefore be destroyed on the thread that made it, after the sockets and
 * processes that use it.
 */
#include "process/lab.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tamrix::process_testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads the first line the lab's command prints: the namespace name.
std::string readLine(int fd) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("lab script printed no namespace name");
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        // End of input shows up here only because the constructor has closed its own copy of the
        // write end. Otherwise a script that died would cost the full 30 s.
        if (n <= 0) throw std::runtime_error("lab script ended early (root needed?)");
        if (c == '\n') return line;
        line += c;
    }
}

ino_t namespaceInode(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// posix_spawn does not search PATH, so callers need a full path; the first executable candidate
// wins.
std::string ipCommand() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0) return candidate;
    throw std::runtime_error("the ip command is not installed");
}

// The inode number identifies the namespace. The path says thread-self because setns moves one
// thread, while /proc/self shows the main thread.
bool inOtherNamespace(int originalNs) {
    struct stat original {};
    return ::fstat(originalNs, &original) == 0 && original.st_ino != namespaceInode("/proc/thread-self/ns/net");
}

Lab::Lab(const std::vector<std::string>& devices) {
    int toLab[2], fromLab[2];
    // Without close-on-exec the child would inherit the write end of its own input and never see
    // it close. The dup2 copies on 0 and 1 lose the flag and stay open.
    if (::pipe2(toLab, O_CLOEXEC) != 0 || ::pipe2(fromLab, O_CLOEXEC) != 0) fail("pipe");

    std::vector<std::string> args{TAMRIX_NETNS_LAB};
    for (const auto& d : devices) args.insert(args.end(), {"--dev", d});
    // The command prints the namespace's name, then waits until the test
    // closes its input: if the test dies, the lab goes with it.
    args.insert(args.end(), {"--", "/bin/sh", "-c", "echo \"$NETNS_LAB_NAME\"; exec cat >/dev/null"});
    // Holds pointers into args, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toLab[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromLab[1], 1);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toLab[0]);
    ::close(fromLab[1]);
    // posix_spawn returns its error instead of setting errno, which fail() reads.
    if (rc != 0) {
        errno = rc;
        fail("starting the lab script");
    }
    labPid_ = pid;
    keepAlive_ = toLab[1];
    // The destructor does not run when a constructor throws, so the pipe is closed here, before
    // waitpid, which would otherwise block.
    try {
        name_ = readLine(fromLab[0]);
    } catch (...) {
        ::close(fromLab[0]);
        ::close(keepAlive_);
        ::waitpid(labPid_, nullptr, 0);
        throw;
    }
    ::close(fromLab[0]);

    // Opened before setns; afterwards the same path would lead to the lab.
    originalNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int labNs = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (originalNs_ < 0 || labNs < 0 || ::setns(labNs, CLONE_NEWNET) != 0) {
        if (labNs >= 0) ::close(labNs);
        ::close(keepAlive_);
        ::waitpid(labPid_, nullptr, 0);
        fail("entering the lab namespace " + name_);
    }
    ::close(labNs);
    if (!inOtherNamespace(originalNs_)) throw std::runtime_error("still in the machine's namespace");
}

Lab::~Lab() {
    // Back home first: the lab script ends every process found in the
    // namespace, and this process is counted by its main thread's namespace.
    if (::setns(originalNs_, CLONE_NEWNET) != 0) std::abort();
    ::close(originalNs_);
    ::close(keepAlive_);
    int status = 0;
    while (::waitpid(labPid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void Lab::ip(const std::vector<std::string>& args) const {
    std::vector<std::string> full{ipCommand(), "-n", name_};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const auto& a : full) command += (command.empty() ? "" : " ") + a;
        throw std::runtime_error("failed: " + command);
    }
}

void Lab::dropLoopbackAddress() const { ip({"addr", "del", "127.0.0.1/8", "dev", "lo"}); }

}  // namespace tamrix::process_testing
