#pragma once
// What the refresh writes of devices that do not answer: the first failure
// of a device as an ERROR line as always, then at most one line per device
// and hour with the count of failures since the last line, and one INFO
// line once the device answers again. A fleet where hundreds come and go
// then writes a few lines an hour instead of one per device and minute.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"

namespace tamrix {

class OfflineLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRepeatEvery = std::chrono::hours(1);

    // `now` unset: the monotonic clock (tests move their own).
    explicit OfflineLog(std::function<Clock::time_point()> now = {});

    // The information query of the device at ip failed.
    void failed(std::string_view ip, const Error& error);
    // The device at ip answered.
    void answered(std::string_view ip);

private:
    struct Outage {
        Clock::time_point lastLine;
        std::int64_t sinceLine = 0;  // failures since the last line
        std::int64_t total = 0;      // failures of the whole outage
    };
    std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::unordered_map<std::string, Outage> outages_;  // by address, only devices failing now
};

}  // namespace tamrix
