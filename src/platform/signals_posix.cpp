// Interrupt and termination on POSIX systems: the handler only writes the
// signal number into a pipe (all a signal handler may safely do); a watcher
// thread reads it and calls the callback in ordinary thread context.
#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tamrix::platform {

namespace {

static_assert(SIGINT == kSignalInterrupt && SIGTERM == kSignalTerminate);

// Tells the watcher to end; no signal has number 0.
constexpr unsigned char kStopByte = 0;

// The pipe is made once and kept for the life of the process: a handler that
// is still running on another thread while the relay is released may write to
// it after the release, and closing it could let that write land in some
// unrelated file that reused the descriptor.
int g_readFd = -1;
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::mutex g_registration;
bool g_active = false;

Error systemError(std::string what, int err) {
    auto code = std::error_code(err, std::system_category());
    return Error(what + ": " + code.message(), code);
}

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the signal; the receiver keeps only one anyway.
    if (fd >= 0) [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    errno = savedErrno;
}

MaybeError ensurePipe() {
    if (g_writeFd.load() >= 0) return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0) return systemError("signal pipe", errno);
    for (int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_readFd = fds[0];
    g_writeFd.store(fds[1]);
    return std::nullopt;
}

// Signals that reached the pipe after an earlier relay was released are stale.
void drainPipe() {
    unsigned char buffer[256];
    while (::read(g_readFd, buffer, sizeof buffer) > 0) {
    }
}

MaybeError setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls so that no other thread sees EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM})
        if (::sigaction(signalNumber, &action, nullptr) != 0) return systemError("sigaction", errno);
    return std::nullopt;
}

void sendStop() {
    const unsigned char stop = kStopByte;
    for (;;) {
        if (::write(g_writeFd.load(), &stop, 1) == 1) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;
        // The pipe is full; the watcher is draining it.
        pollfd p{g_writeFd.load(), POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

void watch(const SignalRelay::Callback& callback) {
    unsigned char buffer[64];
    for (;;) {
        pollfd p{g_readFd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        const ssize_t n = ::read(g_readFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == kStopByte) return;
            try {
                callback(buffer[i]);
            } catch (...) {
                // A failing receiver must not end the process; the signal is lost.
            }
        }
    }
}

}  // namespace

struct SignalRelay::Impl {
    Callback callback;
    std::thread watcher;
    bool released = false;
};

SignalRelay::SignalRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalRelay::~SignalRelay() { release(); }

Result<std::unique_ptr<SignalRelay>> SignalRelay::start(Callback onSignalCallback) {
    std::lock_guard lock(g_registration);
    if (g_active) return Error("signal handling is already registered");
    if (auto err = ensurePipe()) return *err;
    drainPipe();

    auto impl = std::make_unique<Impl>();
    impl->callback = std::move(onSignalCallback);
    try {
        impl->watcher = std::thread([state = impl.get()] { watch(state->callback); });
    } catch (const std::system_error& e) {
        return Error(std::string("signal watcher: ") + e.what(), e.code());
    }
    if (auto err = setAction(onSignal)) {
        setAction(SIG_DFL);
        sendStop();
        impl->watcher.join();
        return *err;
    }
    g_active = true;
    return std::unique_ptr<SignalRelay>(new SignalRelay(std::move(impl)));
}

void SignalRelay::release() {
    std::lock_guard lock(g_registration);
    if (!impl_ || impl_->released) return;
    impl_->released = true;
    setAction(SIG_DFL);
    sendStop();
    impl_->watcher.join();
    g_active = false;
}

void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace tamrix::platform
