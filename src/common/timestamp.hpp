#pragma once
// Wall-clock timestamps with the UTC offset of the zone they were taken in,
// and their RFC 3339 text form (up to nine fractional digits, trailing zeros
// dropped, "Z" for a zero offset).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tamrix {

struct Timestamp {
    // Seconds since 1970-01-01T00:00:00Z (negative before it) and nanoseconds
    // within that second (0..999'999'999).
    std::int64_t unixSeconds = kZeroUnixSeconds;
    std::int32_t nanos = 0;
    // Offset of the zone the time was taken in, seconds east of UTC.
    std::int32_t offsetSeconds = 0;

    // 0001-01-01T00:00:00Z, the "never set" time.
    static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

    bool isZero() const noexcept { return unixSeconds == kZeroUnixSeconds && nanos == 0; }

    // The current time with the local zone's offset.
    static Timestamp now();
    static Timestamp fromSystemClock(std::chrono::system_clock::time_point tp, std::int32_t offsetSeconds);

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// "2025-03-01T14:03:22.1234567+08:00"; the zero time is "0001-01-01T00:00:00Z".
std::string formatRfc3339(const Timestamp& t);
// Whether the timestamp's local year lies in 0000..9999, the range the
// RFC 3339 text form can hold (formatRfc3339 still writes other years).
bool fitsRfc3339(const Timestamp& t) noexcept;

// Parses an RFC 3339 date-time (fraction optional, "Z" or a numeric offset).
Result<Timestamp> parseRfc3339(std::string_view text);

// Local date and time as "2024/03/07 14:05:09", used by every console line.
std::string localDateTimeText(std::chrono::system_clock::time_point tp);

// The broken-down local time of t (all zero when the platform cannot say).
std::tm localCalendar(std::time_t t);
// "20240307-140509": t in local time, as names of kept and backup files carry it.
std::string localFileStamp(std::time_t t);

}  // namespace tamrix
