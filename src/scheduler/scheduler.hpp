#pragma once
// A small in-process scheduler: one task per job on a fixed-period ticker,
// runs of one job never overlap, a fault in a run is logged and contained,
// stop cancels every job and waits for runs in progress.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tamrix {

struct cronJob {
    std::string Name;
    std::chrono::nanoseconds Interval;
    std::function<void()> Fn;
};

class cronEngine {
public:
    cronEngine();
    ~cronEngine();
    cronEngine(const cronEngine&) = delete;
    cronEngine& operator=(const cronEngine&) = delete;

    // The interval must be positive. A job added while running gets its task
    // at the next start.
    void add(std::string name, std::chrono::nanoseconds interval, std::function<void()> fn);
    // Starts one task per job; a no-op while running.
    void start();
    // Cancels every job and returns once every task has ended, that is after
    // any run in progress; a no-op while stopped.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tamrix
