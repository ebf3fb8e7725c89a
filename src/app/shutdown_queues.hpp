#pragma once
// The two one-slot queues the main task waits on at once: one receives the
// interrupt and termination signals, the other the error serving ended with.
// Posting never blocks: a value that finds its slot full is dropped.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "common/error.hpp"

namespace tamrix::app {

struct ReceivedSignal {
    int number;
};

// What ended the serving state: a signal or the serving task's error.
using ShutdownCause = std::variant<ReceivedSignal, Error>;

class ShutdownQueues {
public:
    void postSignal(int number) {
        {
            std::lock_guard lock(mu_);
            if (signal_) return;
            signal_ = ReceivedSignal{number};
        }
        ready_.notify_all();
    }

    void postServerError(Error error) {
        {
            std::lock_guard lock(mu_);
            if (serverError_) return;
            serverError_ = std::move(error);
        }
        ready_.notify_all();
    }

    // Takes one value, waiting until either queue holds one. When both do,
    // the signal is taken.
    ShutdownCause waitAny() {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return signal_ || serverError_; });
        return takeLocked();
    }

    // As waitAny, but gives up after `timeout`.
    std::optional<ShutdownCause> waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        if (!ready_.wait_for(lock, timeout, [&] { return signal_ || serverError_; })) return std::nullopt;
        return takeLocked();
    }

private:
    ShutdownCause takeLocked() {
        if (signal_) return std::exchange(signal_, std::nullopt).value();
        return std::exchange(serverError_, std::nullopt).value();
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::optional<ReceivedSignal> signal_;
    std::optional<Error> serverError_;
};

}  // namespace tamrix::app
