#include "scheduler/scheduler.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/duration_text.hpp"
#include "log/log.hpp"
#include "common/quoted_text.hpp"

namespace tamrix {
namespace {

using Clock = std::chrono::steady_clock;

// One per start: stop cancels it, and every job task waits on it between runs.
class CancelToken {
public:
    void cancel() {
        {
            std::lock_guard lock(m_);
            cancelled_ = true;
        }
        cv_.notify_all();
    }

    // Waits until `deadline` or cancellation; true when cancelled.
    bool waitUntil(Clock::time_point deadline) {
        std::unique_lock lock(m_);
        return cv_.wait_until(lock, deadline, [&] { return cancelled_; });
    }

    bool cancelled() {
        std::lock_guard lock(m_);
        return cancelled_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
};

// Runs the body once; a fault is logged and contained so the job keeps its
// schedule.
void runGuarded(const cronJob& job) {
    std::string fault;
    try {
        job.Fn();
        return;
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "unknown fault";
    }
    log::plain("[cron] job " + quoteEscaped(job.Name, NamedEscapes::allC) + " panicked: " + fault);
}

// The body of one job task. Ticks lie on the grid start + k * Interval and are
// not queued: when a run outlasts one or more ticks, they collapse into a
// single run right after it, and the ticks after that stay on the grid.
void runJob(CancelToken& token, const cronJob& job) {
    const auto interval = job.Interval;
    auto nextTick = Clock::now() + interval;
    log::plain("[cron] job " + quoteEscaped(job.Name, NamedEscapes::allC) + " scheduled every " + durationText(interval));
    if (interval <= interval.zero()) {
        // A ticker needs a positive period: such a job never runs.
        token.waitUntil(Clock::time_point::max());
        log::plain("[cron] job " + quoteEscaped(job.Name, NamedEscapes::allC) + " stopped");
        return;
    }
    bool tickPending = false;
    for (;;) {
        if (tickPending ? token.cancelled() : token.waitUntil(nextTick)) break;
        if (!tickPending) nextTick += interval;
        tickPending = false;

        runGuarded(job);

        const auto now = Clock::now();
        if (nextTick <= now) {
            tickPending = true;
            nextTick += ((now - nextTick) / interval + 1) * interval;  // first grid point after now
        }
    }
    log::plain("[cron] job " + quoteEscaped(job.Name, NamedEscapes::allC) + " stopped");
}

}  // namespace

struct cronEngine::State {
    std::mutex mu;                        // guards jobs, cancel and tasks
    std::vector<cronJob> jobs;            // in registration order
    std::shared_ptr<CancelToken> cancel;  // set while running
    std::vector<std::thread> tasks;       // the running job tasks; stop joins them
};

cronEngine::cronEngine() : state_(std::make_unique<State>()) {}

cronEngine::~cronEngine() { stop(); }

void cronEngine::add(std::string name, std::chrono::nanoseconds interval, std::function<void()> fn) {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(cronJob{std::move(name), interval, std::move(fn)});
}

void cronEngine::start() {
    std::lock_guard lock(state_->mu);
    if (state_->cancel) return;
    auto token = std::make_shared<CancelToken>();
    state_->cancel = token;
    state_->tasks.reserve(state_->jobs.size());
    for (const cronJob& job : state_->jobs) {
        try {
            // The task owns a copy of the job and shares the token.
            state_->tasks.emplace_back([token, job] { runJob(*token, job); });
        } catch (const std::system_error& e) {
            log::plain("[cron] job " + quoteEscaped(job.Name, NamedEscapes::allC) + " could not start: " + e.what());
        }
    }
    log::plain("[cron] started " + std::to_string(state_->jobs.size()) + " job(s)");
}

void cronEngine::stop() {
    std::shared_ptr<CancelToken> token;
    std::vector<std::thread> tasks;
    {
        std::lock_guard lock(state_->mu);
        token = std::exchange(state_->cancel, nullptr);
        tasks = std::exchange(state_->tasks, {});
    }
    if (!token) return;
    token->cancel();
    // Waits without the lock, so add and start are not blocked by a long run.
    for (auto& t : tasks) t.join();
    log::plain("[cron] stopped");
}

}  // namespace tamrix
