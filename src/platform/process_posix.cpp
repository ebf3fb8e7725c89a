// Detached child processes on POSIX systems.
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace tamrix::platform {

namespace {

std::string quotedProgram(std::string_view program) { return "\"" + std::string(program) + "\""; }

Error systemError(std::string_view what, int err) {
    auto code = std::error_code(err, std::system_category());
    return Error(std::string(what) + ": " + code.message(), code);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string searchPath() {
    if (const char* path = std::getenv("PATH")) return path;
    // The same default the C library's exec*p functions use.
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // the terminating NUL
    }
    return fallback;
}

// Closes, in the child, every descriptor above standard error that this
// process holds open. Descriptors made without close-on-exec (the listening
// socket among them, depending on the library that made it) would otherwise
// live on in the browser and keep the port bound after this process ends.
int closeInheritedDescriptors(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    DIR* dir = ::opendir("/dev/fd");
    if (!dir) return 0;  // nothing to list them with: leave them to close-on-exec
    const int own = ::dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end == '\0' && end != entry->d_name && fd > 2 && fd != own) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    for (int fd : fds)
        if (int rc = ::posix_spawn_file_actions_addclose(actions, fd)) return rc;
    return 0;
#endif
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool haveActions = false;
    bool haveAttr = false;

    ~SpawnSetup() {
        if (haveActions) ::posix_spawn_file_actions_destroy(&actions);
        if (haveAttr) ::posix_spawnattr_destroy(&attr);
    }

    int prepare() {
        if (int rc = ::posix_spawn_file_actions_init(&actions)) return rc;
        haveActions = true;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) return rc;
        if (int rc = closeInheritedDescriptors(&actions)) return rc;

        if (int rc = ::posix_spawnattr_init(&attr)) return rc;
        haveAttr = true;
        // The child starts with default signal actions and nothing blocked,
        // whatever this process ignores (broken pipes) or blocks.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
        // Its own session: an interrupt typed at this console stops the
        // server, not the browser that was opened for the operator.
        flags |= POSIX_SPAWN_SETSID;
#endif
        if (int rc = ::posix_spawnattr_setsigmask(&attr, &none)) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attr, &all)) return rc;
        return ::posix_spawnattr_setflags(&attr, flags);
    }
};

// Reaps the child when it ends so that it does not stay a zombie. A thread
// blocked in waitpid is used rather than ignoring SIGCHLD, which would change
// how every other child of the process is waited for.
void reapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

}  // namespace

Result<std::string> lookPath(std::string_view program) {
    const std::string name(program);
    if (name.find('/') != std::string::npos) {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return systemError("exec: " + quotedProgram(program), errno);
        if (!isExecutableFile(name)) return systemError("exec: " + quotedProgram(program), EACCES);
        return name;
    }
    if (!name.empty()) {
        const std::string path = searchPath();
        std::size_t begin = 0;
        while (begin <= path.size()) {
            std::size_t end = path.find(':', begin);
            if (end == std::string::npos) end = path.size();
            const std::string dir = path.substr(begin, end - begin);
            begin = end + 1;
            // Relative entries (and the empty one, meaning the working
            // directory) are skipped: a file that happens to sit in the
            // working directory must not be run in the browser's place.
            if (dir.empty() || dir.front() != '/') continue;
            std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
    }
    return Error("exec: " + quotedProgram(program) + ": executable file not found in $PATH",
                 std::make_error_code(std::errc::no_such_file_or_directory));
}

Result<std::int64_t> startDetached(const Command& command) {
    auto path = lookPath(command.program);
    if (!path) return path.error();

    SpawnSetup setup;
    if (int rc = setup.prepare()) return systemError("exec: " + quotedProgram(command.program), rc);

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), environ))
        return systemError("fork/exec " + *path, rc);
    reapInBackground(pid);
    return static_cast<std::int64_t>(pid);
}

}  // namespace tamrix::platform
