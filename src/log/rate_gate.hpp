#pragma once
// Lets a log line through once per key (a device, an address) and period,
// so that a fault that repeats at every run is said, not written again and
// again. The keys held are bounded: beyond the bound, keys whose period has
// passed are forgotten first.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tamrix::log {

class RateGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateGate(Clock::duration period, std::size_t maxKeys = 100'000) : period_(period), maxKeys_(maxKeys) {}

    // True when the key has not passed within the last period (it has passed now).
    bool pass(std::string_view key, Clock::time_point now = Clock::now()) {
        std::lock_guard lock(mu_);
        const auto it = last_.find(std::string(key));
        if (it != last_.end()) {
            if (now - it->second < period_) return false;
            it->second = now;
            return true;
        }
        if (last_.size() >= maxKeys_) forgetExpired(now);
        last_.emplace(std::string(key), now);
        return true;
    }

private:
    void forgetExpired(Clock::time_point now) {
        std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= period_; });
        if (last_.size() >= maxKeys_) last_.clear();  // a flood of keys: start over rather than grow
    }

    const Clock::duration period_;
    const std::size_t maxKeys_;
    std::mutex mu_;
    std::unordered_map<std::string, Clock::time_point> last_;
};

}  // namespace tamrix::log
