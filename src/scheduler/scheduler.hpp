#pragma once
// A small in-process scheduler: one task per job on a fixed-period ticker,
// runs of one job never overlap, a fault in a run is logged and contained,
// stop cancels every job and waits for runs in progress.
#include <chrono>
#include <functional>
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

    void add(std::string name, std::chrono::nanoseconds interval, std::function<void()> fn);
    void start();
    void stop();

private:
    struct State;
    State* state_;
};

// The process-wide scheduler.
cronEngine& sharedCron();
void CronStart();
void CronStop();

}  // namespace tamrix
