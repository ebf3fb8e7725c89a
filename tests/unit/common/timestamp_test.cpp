/*
 * Checks the conversions between a Timestamp, its RFC 3339 text, the system clock and the local
 * calendar. A Timestamp holds seconds since 1970 in UTC, nanoseconds and a zone offset; the offset
 * shapes the text but does not move the instant. One table of canonical texts is run through both
 * formatting and parsing, while other tables cover alternative spellings and refusals. Tests that
 * depend on the local zone set it through a TzGuard before they call the code, so the guard has to
 * stay in scope until the last such call.
 */
#include "common/timestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "unit/common/tz_guard.hpp"

namespace tamrix {
namespace {

using namespace std::chrono;

struct Instant {
    const char* text;
    // Counted in UTC, whatever zone the text is in: 14:03:22+08:00 is 06:03:22Z, which gives
    // 1740809002.
    std::int64_t unixSeconds;
    // Counts forward from the whole second even before 1970, so one nanosecond after 23:59:59 on
    // the last day of 1969 is -1 and 1.
    std::int32_t nanos;
    // Positive east of UTC. Midnight at -00:30 is 00:30 in UTC, so its offset is -1800 and its
    // seconds lie 1800 after midnight UTC.
    std::int32_t offsetSeconds;
};

// Texts in the canonical form, with their instants worked out independently.
constexpr Instant kCanonical[] = {
    {"0001-01-01T00:00:00Z", Timestamp::kZeroUnixSeconds, 0, 0},
    {"1970-01-01T00:00:00Z", 0, 0, 0},
    {"1969-12-31T23:59:59.000000001Z", -1, 1, 0},
    {"2025-03-01T14:03:22.1234567+08:00", 1740809002, 123456700, 8 * 3600},
    {"2024-02-29T00:00:00.5Z", 1709164800, 500000000, 0},
    {"2000-01-01T00:00:00-00:30", 946686600, 0, -1800},
    {"1900-03-01T12:00:00+14:00", -2203898400, 0, 14 * 3600},
    {"9999-12-31T23:59:59.999999999-05:30", 253402320599, 999999999, -(5 * 3600 + 1800)},
};

TEST(Timestamp, FormatAndParseAgreeOnCanonicalTexts) {
    for (const Instant& c : kCanonical) {
        SCOPED_TRACE(c.text);
        const Timestamp t{c.unixSeconds, c.nanos, c.offsetSeconds};
        EXPECT_EQ(formatRfc3339(t), c.text);
        auto parsed = parseRfc3339(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(*parsed, t);
    }
}

// The default is the start of year 1, not 1970, so a Timestamp with zero seconds is a real instant
// and not the zero time.
TEST(Timestamp, ZeroTimeIsTheDefault) {
    const Timestamp t;
    EXPECT_TRUE(t.isZero());
    EXPECT_EQ(formatRfc3339(t), "0001-01-01T00:00:00Z");
}

TEST(Timestamp, ParseAcceptsOtherSpellingsOfTheSameInstant) {
    struct Case {
        const char* input;
        const char* formatted;
    };
    const Case cases[] = {
        {"2025-03-01t14:03:22z", "2025-03-01T14:03:22Z"},
        {"2025-03-01T14:03:22.100Z", "2025-03-01T14:03:22.1Z"},
        {"2025-03-01T14:03:22.000Z", "2025-03-01T14:03:22Z"},
        {"2025-03-01T14:03:22.1234567891Z", "2025-03-01T14:03:22.123456789Z"},  // past nine digits: dropped
        {"2025-03-01T14:03:22-00:00", "2025-03-01T14:03:22Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parseRfc3339(c.input);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(formatRfc3339(*parsed), c.formatted);
    }
}

// Among the refused are a leap second, hour 24, 29 February in a common year, a comma before the
// fraction and an offset without its colon. Nothing may follow the zone, not even a space.
TEST(Timestamp, ParseRejectsMalformedTexts) {
    const char* bad[] = {
        "",
        "x",
        "2025-03-01",
        "2025-03-01 14:03:22Z",
        "2025-03-01T14:03:22",
        "25-03-01T14:03:22Z",
        "2025-3-01T14:03:22Z",
        "2025-13-01T14:03:22Z",
        "2025-00-01T14:03:22Z",
        "2025-02-29T14:03:22Z",
        "2025-04-31T14:03:22Z",
        "2025-03-01T24:00:00Z",
        "2025-03-01T14:60:00Z",
        "2025-03-01T14:03:60Z",
        "2025-03-01T14:03:22.Z",
        "2025-03-01T14:03:22,5Z",
        "2025-03-01T14:03:22+0800",
        "2025-03-01T14:03:22+8:00",
        "2025-03-01T14:03:22+24:00",
        "2025-03-01T14:03:22+08:60",
        "2025-03-01T14:03:22Z ",
        "2025-03-01T14:03:22Zjunk",
        "+2025-03-01T14:03:22Z",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        auto parsed = parseRfc3339(text);
        ASSERT_FALSE(parsed.ok());
        // The message has to start with the rejected text in quotes; the reason after the colon is
        // left open.
        EXPECT_EQ(parsed.error().message().rfind("parsing time \"" + std::string(text) + "\" as RFC 3339: ", 0), 0u)
            << parsed.error().message();
    }
}

TEST(Timestamp, NowCarriesTheLocalZoneOffset) {
    struct Case {
        const char* tz;
        std::int32_t offset;
        const char* suffix;
    };
    // In a POSIX TZ string the sign is reversed: it says what to add to local time to reach UTC.
    // XYZ-8 therefore lies eight hours east and prints +08:00, and ABC+5:30 prints -05:30.
    const Case cases[] = {{"XYZ-8", 8 * 3600, "+08:00"}, {"ABC+5:30", -(5 * 3600 + 1800), "-05:30"}, {"UTC0", 0, "Z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        testing::TzGuard tz(c.tz);
        // The clock is read on both sides of the call, so the check holds even if a second turns
        // over in between.
        const auto before = floor<seconds>(system_clock::now()).time_since_epoch().count();
        const Timestamp t = Timestamp::now();
        const auto after = system_clock::now().time_since_epoch() / 1s;
        EXPECT_EQ(t.offsetSeconds, c.offset);
        EXPECT_GE(t.unixSeconds, before);
        EXPECT_LE(t.unixSeconds, after);
        const std::string text = formatRfc3339(t);
        EXPECT_EQ(text.substr(text.size() - std::string(c.suffix).size()), c.suffix);
    }
}

TEST(Timestamp, FromSystemClockKeepsNanosNonNegativeBefore1970) {
    const auto tp = system_clock::time_point(duration_cast<system_clock::duration>(-1500ms));
    const Timestamp t = Timestamp::fromSystemClock(tp, 0);
    // -1.5 s is -2 s plus 500,000,000 ns. Rounding toward zero would give -1 s and a negative
    // remainder.
    EXPECT_EQ(t.unixSeconds, -2);
    EXPECT_EQ(t.nanos, 500000000);
    EXPECT_EQ(formatRfc3339(t), "1969-12-31T23:59:58.5Z");
}

TEST(Timestamp, LocalDateTimeTextUsesTheLocalZone) {
    const auto tp = system_clock::time_point(seconds(1709791509));  // 2024-03-07T06:05:09Z
    {
        testing::TzGuard tz("XYZ-8");
        EXPECT_EQ(localDateTimeText(tp), "2024/03/07 14:05:09");
    }
    {
        testing::TzGuard tz("ABC+7");
        // Seven hours west of 06:05:09 is 23:05:09 on the day before, and the added half second is
        // dropped, not rounded up.
        EXPECT_EQ(localDateTimeText(tp + 500ms), "2024/03/06 23:05:09");
    }
}

TEST(Timestamp, LocalFileStampAndCalendarUseTheLocalZone) {
    const std::time_t t = 1709791509;  // 2024-03-07T06:05:09Z
    testing::TzGuard tz("XYZ-8");
    EXPECT_EQ(localFileStamp(t), "20240307-140509");
    const std::tm tm = localCalendar(t);
    // tm_year counts from 1900, so 2024 is 124. tm_yday counts from 0: 31 + 29 + 7 - 1 = 66 for 7
    // March in a leap year.
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_yday, 66);
    EXPECT_EQ(tm.tm_hour, 14);
}

// The year is judged in the timestamp's own zone: the last second of 9999 in UTC fits, but with an
// offset of one second it is already year 10000 there.
TEST(Timestamp, FitsRfc3339OnlyForFourDigitYears) {
    EXPECT_TRUE(fitsRfc3339(Timestamp{}));
    EXPECT_TRUE(fitsRfc3339(Timestamp{253402300799, 0, 0}));   // 9999-12-31T23:59:59Z
    EXPECT_FALSE(fitsRfc3339(Timestamp{253402300799, 0, 1}));  // one second later in its zone
    EXPECT_FALSE(fitsRfc3339(Timestamp{-62167219201, 0, 0}));  // -0001-12-31T23:59:59Z
    // The extremes of the seconds count, in the extreme zones: out of range,
    // without arithmetic overflow (the sanitizer build checks that).
    for (const std::int64_t s : {INT64_MIN, INT64_MIN + 1, INT64_MAX})
        for (const std::int32_t offset : {-86399, 0, 86399}) {
            const Timestamp t{s, 999999999, offset};
            EXPECT_FALSE(fitsRfc3339(t));
            // Formatting still gives a text for a time that does not fit, so callers that need
            // valid RFC 3339 have to ask fitsRfc3339 first.
            const std::string text = formatRfc3339(t);
            EXPECT_EQ(text.find_first_not_of("-0123456789T:.Z+"), std::string::npos) << text;
        }
    EXPECT_EQ(formatRfc3339(Timestamp{INT64_MIN, 0, 0}), "-292277022657-01-27T08:29:52Z");
    EXPECT_EQ(formatRfc3339(Timestamp{INT64_MAX, 0, 0}), "292277026596-12-04T15:30:07Z");
}

}  // namespace
}  // namespace tamrix
