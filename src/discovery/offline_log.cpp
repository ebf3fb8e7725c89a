/*
 * Thins out repeated failure lines by keeping one entry per failing address under a mutex.
 * failed() creates the entry or counts it up and decides whether a line is due. answered() removes
 * it and reports the total, so the next failure is a first one again.
 */
#include "discovery/offline_log.hpp"

#include "log/log.hpp"

namespace tamrix {

OfflineLog::OfflineLog(std::function<Clock::time_point()> now)
    : now_(now ? std::move(now) : [] { return Clock::now(); }) {}

void OfflineLog::failed(std::string_view ip, const Error& error) {
    const auto now = now_();
    std::int64_t repeated = 0;
    {
        std::lock_guard lock(mu_);
        const auto [it, first] = outages_.try_emplace(std::string(ip));
        Outage& o = it->second;
        ++o.total;
        if (first) {
            o.lastLine = now;
        } else {
            // The first failure had its own line and is not counted here: with one failure a
            // minute, the line after an hour says 60.
            ++o.sinceLine;
            if (now - o.lastLine < kRepeatEvery) return;
            repeated = o.sinceLine;
            o.sinceLine = 0;
            o.lastLine = now;
        }
    }
    // Written outside the lock; the first failure reads as it always has.
    if (repeated == 0) log::error("failed to get device info", {{"ip", ip}, {"error", error}});
    else log::error("failed to get device info", {{"ip", ip}, {"error", error}, {"failures", repeated}});
}

void OfflineLog::answered(std::string_view ip) {
    std::int64_t total = 0;
    {
        std::lock_guard lock(mu_);
        const auto it = outages_.find(std::string(ip));
        if (it == outages_.end()) return;
        total = it->second.total;
        outages_.erase(it);
    }
    log::info("device answers again", {{"ip", ip}, {"failures", total}});
}

}  // namespace tamrix
