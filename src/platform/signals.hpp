#pragma once
// Console signals: interrupt and termination delivered to a callback instead
// of ending the process.
#include <functional>
#include <memory>

#include "common/error.hpp"

namespace tamrix::platform {

// Signal numbers as the rest of the system names them. On Windows the
// console's Ctrl+C and Ctrl+Break events arrive as interrupt, its close,
// logoff and shutdown events as termination.
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalTerminate = 15;

// While a SignalRelay is registered, interrupt and termination no longer end
// the process; each one is handed to the callback on a watcher thread.
// Only one relay can be registered at a time (signal actions are
// process-wide).
class SignalRelay {
public:
    using Callback = std::function<void(int signalNumber)>;

    static Result<std::unique_ptr<SignalRelay>> start(Callback onSignal);

    // Restores the default actions (a later signal ends the process at once)
    // and stops the watcher. Idempotent; must not be called from the callback.
    void release();

    ~SignalRelay();
    SignalRelay(const SignalRelay&) = delete;
    SignalRelay& operator=(const SignalRelay&) = delete;

    struct Impl;

private:
    explicit SignalRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A write to a closed pipe or socket fails with an error instead of ending
// the process (the console output, a client that went away). No-op on
// Windows, which has no such signal.
void ignoreBrokenPipes();

}  // namespace tamrix::platform
