// Console control events on Windows, mapped to interrupt and termination.
// The system calls the control handler on a thread of its own, which serves
// as the watcher thread.
#include "platform/signals.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>

#include <mutex>

namespace tamrix::platform {

namespace {

std::mutex g_registration;
bool g_active = false;
// The callback of the registered relay; read by the handler thread.
std::mutex g_callbackMutex;
SignalRelay::Callback g_callback;

BOOL WINAPI onConsoleEvent(DWORD event) {
    int signalNumber = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: signalNumber = kSignalInterrupt; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signalNumber = kSignalTerminate; break;
    default: return FALSE;
    }
    SignalRelay::Callback callback;
    {
        std::lock_guard lock(g_callbackMutex);
        callback = g_callback;
    }
    if (!callback) return FALSE;  // released meanwhile: default action
    try {
        callback(signalNumber);
    } catch (...) {
        // A failing receiver must not end the process; the event is lost.
    }
    if (signalNumber == kSignalTerminate) {
        // The system ends the process as soon as this handler returns from a
        // close, logoff or shutdown event; holding it here gives the main
        // thread the system's grace period to save the inventory.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

struct SignalRelay::Impl {
    bool released = false;
};

SignalRelay::SignalRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalRelay::~SignalRelay() { release(); }

Result<std::unique_ptr<SignalRelay>> SignalRelay::start(Callback onSignal) {
    std::lock_guard lock(g_registration);
    if (g_active) return Error("signal handling is already registered");
    {
        std::lock_guard callbackLock(g_callbackMutex);
        g_callback = std::move(onSignal);
    }
    if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        Error error = lastWindowsError("SetConsoleCtrlHandler");
        std::lock_guard callbackLock(g_callbackMutex);
        g_callback = nullptr;
        return error;
    }
    g_active = true;
    return std::unique_ptr<SignalRelay>(new SignalRelay(std::make_unique<Impl>()));
}

void SignalRelay::release() {
    std::lock_guard lock(g_registration);
    if (!impl_ || impl_->released) return;
    impl_->released = true;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        std::lock_guard callbackLock(g_callbackMutex);
        g_callback = nullptr;
    }
    g_active = false;
}

void ignoreBrokenPipes() {}

}  // namespace tamrix::platform
