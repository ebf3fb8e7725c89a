/*
 * Converts between Unix seconds, calendar fields and text. Dates go through a pair of inverse
 * day-count functions in plain integer arithmetic, so parsing and formatting RFC 3339 do not
 * depend on the platform's calendar range. The platform is asked only for the local zone, through
 * localTime, and each caller handles its failure. A Timestamp keeps its instant as UTC seconds
 * plus nanoseconds; its offset only affects how the fields are shown.
 */
#include "common/timestamp.hpp"

#include <cstdio>
#include <ctime>

namespace tamrix {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward minus infinity where C++ division truncates: -1 / 86400 gives -1 here instead of
// 0, which puts the second before 1970 in the previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date; exact for any year, so
// the year-1 zero time needs no time_t support.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and
    // the leap day comes last, where it shifts no other month.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. Subtracting 399 from a negative year
    // makes the truncating division round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The fraction yields the days before a month counted from March: April is month 1, and (153 +
    // 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself the era is 4
    // and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The exact inverse of daysFromCivil, with the same March-based years; a change to one must be
// mirrored in the other.
CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365; the last term keeps the final
    // day of a 400-year era from counting as year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Finds the March-based month from the day of the year: day 306 gives 1532 / 153 = 10, which
    // the lines below turn into January 1 of the following year.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
    // Indexed by m - 1, so m must be 1 to 12; parseRfc3339 checks the month before it calls this.
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Wall-clock fields of a timestamp in its own zone.
struct Fields {
    CivilDate date;
    int hour, minute, second;
};

Fields localFields(const Timestamp& t) {
    // Split before adding the offset, and take the seconds of the day as a
    // remainder (not seconds - days * 86400), so extreme values cannot
    // overflow.
    std::int64_t days = floorDiv(t.unixSeconds, kSecondsPerDay);
    std::int64_t sod = t.unixSeconds % kSecondsPerDay;
    // The remainder takes the sign of the dividend, so times before 1970 are moved up into 0 to
    // 86399.
    if (sod < 0) sod += kSecondsPerDay;
    sod += t.offsetSeconds;
    // The offset can push the time into a neighbouring day either way. With second -1 and offset
    // 3600, 86399 + 3600 = 89999 carries one day and leaves 3599: 1970-01-01 00:59:59.
    const std::int64_t carry = floorDiv(sod, kSecondsPerDay);
    days += carry;
    sod -= carry * kSecondsPerDay;
    return {civilFromDays(days), static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
            static_cast<int>(sod % 60)};
}

// The only platform call for the local zone: broken-down local time of t and
// the zone's offset east of UTC at that instant.
bool localTime(std::time_t t, std::tm& out, std::int32_t& offsetSeconds) {
#ifdef _WIN32
    __time64_t t64 = t;
    if (_localtime64_s(&out, &t64) != 0) return false;
    // _mkgmtime64 may normalise the fields it is given, so it works on a copy and the caller's
    // stay as they were.
    std::tm copy = out;
    const __time64_t asUtc = _mkgmtime64(&copy);  // local fields read as UTC
    if (asUtc == -1) return false;
    offsetSeconds = static_cast<std::int32_t>(asUtc - t64);
    return true;
#else
    if (localtime_r(&t, &out) == nullptr) return false;
    offsetSeconds = static_cast<std::int32_t>(out.tm_gmtoff);
    return true;
#endif
}

std::int64_t unixSecondsOf(std::chrono::system_clock::time_point tp) {
    return std::chrono::floor<std::chrono::seconds>(tp.time_since_epoch()).count();
}

// The width is a minimum padded with zeros; a longer number is written in full, as for a year past
// 9999.
void appendDigits(std::string& out, std::int64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    out += buf;
}

}  // namespace

Timestamp Timestamp::now() {
    const auto tp = std::chrono::system_clock::now();
    std::tm tm{};
    std::int32_t offset = 0;
    if (!localTime(static_cast<std::time_t>(unixSecondsOf(tp)), tm, offset)) offset = 0;
    return fromSystemClock(tp, offset);
}

Timestamp Timestamp::fromSystemClock(std::chrono::system_clock::time_point tp, std::int32_t offsetSeconds) {
    const auto since = tp.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    Timestamp t;
    t.unixSeconds = secs.count();
    // The seconds were rounded down, so the rest is never negative: a quarter of a second before
    // 1970 becomes second -1 with 750000000 nanoseconds.
    t.nanos = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    t.offsetSeconds = offsetSeconds;
    return t;
}

// The year is judged in the timestamp's own zone: 23:30 UTC on 9999-12-31 with offset +01:00 falls
// in year 10000 and does not fit.
bool fitsRfc3339(const Timestamp& t) noexcept {
    const std::int64_t y = localFields(t).date.year;
    return y >= 0 && y <= 9999;
}

std::string formatRfc3339(const Timestamp& t) {
    const Fields f = localFields(t);
    std::string out;
    // The longest form with a four-digit year: 19 characters of date and time, 10 of fraction and
    // 6 of zone.
    out.reserve(35);
    if (f.date.year < 0) {
        out += '-';
        appendDigits(out, -f.date.year, 4);
    } else {
        appendDigits(out, f.date.year, 4);
    }
    out += '-';
    appendDigits(out, f.date.month, 2);
    out += '-';
    appendDigits(out, f.date.day, 2);
    out += 'T';
    appendDigits(out, f.hour, 2);
    out += ':';
    appendDigits(out, f.minute, 2);
    out += ':';
    appendDigits(out, f.second, 2);
    if (t.nanos != 0) {
        std::string frac;
        appendDigits(frac, t.nanos, 9);
        // Nanoseconds are not zero here, so a digit always remains: 120000000 becomes ".12".
        frac.erase(frac.find_last_not_of('0') + 1);
        out += '.';
        out += frac;
    }
    if (t.offsetSeconds == 0) {
        out += 'Z';
    } else {
        // The sign is written apart, so the division works on the magnitude: -19800 gives 330
        // minutes and "-05:30".
        const std::int32_t minutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
        out += t.offsetSeconds < 0 ? '-' : '+';
        appendDigits(out, minutes / 60, 2);
        out += ':';
        appendDigits(out, minutes % 60, 2);
    }
    return out;
}

// Reads strictly from left to right. The helpers below share pos and move it only on a match, and
// the first mismatch returns an error.
Result<Timestamp> parseRfc3339(std::string_view text) {
    auto fail = [&](std::string_view reason) {
        // Keep the message readable when the bad text is long.
        std::string shown(text.substr(0, 64));
        if (text.size() > 64) shown += "...";
        return Error("parsing time \"" + shown + "\" as RFC 3339: " + std::string(reason));
    };
    std::size_t pos = 0;
    // Reads exactly n digits; -1 when they are not there.
    auto digits = [&](std::size_t n) -> int {
        if (pos + n > text.size()) return -1;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = text[pos + k];
            if (c < '0' || c > '9') return -1;
            v = v * 10 + (c - '0');
        }
        pos += n;
        return v;
    };
    auto literal = [&](char a, char b = 0) {
        if (pos < text.size() && (text[pos] == a || (b != 0 && text[pos] == b))) {
            ++pos;
            return true;
        }
        return false;
    };

    const int year = digits(4);
    if (year < 0 || !literal('-')) return fail("expected a four-digit year and '-'");
    const int month = digits(2);
    if (month < 0 || !literal('-')) return fail("expected a two-digit month and '-'");
    if (month < 1 || month > 12) return fail("month out of range");
    const int day = digits(2);
    if (day < 0) return fail("expected a two-digit day");
    // The limit follows the month and year: 2024-02-29 is accepted, 2023-02-29 is refused.
    if (day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)))
        return fail("day out of range");
    if (!literal('T', 't')) return fail("expected 'T' after the date");
    const int hour = digits(2);
    if (hour < 0 || !literal(':')) return fail("expected a two-digit hour and ':'");
    if (hour > 23) return fail("hour out of range");
    const int minute = digits(2);
    if (minute < 0 || !literal(':')) return fail("expected two-digit minutes and ':'");
    if (minute > 59) return fail("minute out of range");
    const int second = digits(2);
    if (second < 0) return fail("expected two-digit seconds");
    if (second > 59) return fail("second out of range");

    std::int32_t nanos = 0;
    if (literal('.')) {
        std::size_t n = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++n)
            if (n < 9) nanos = nanos * 10 + (text[pos] - '0');  // digits past the ninth are dropped
        if (n == 0) return fail("expected digits after '.'");
        // Scales a short fraction to nanoseconds: ".5" reads as 5 with one digit, and eight
        // multiplications make it 500000000.
        for (; n < 9; ++n) nanos *= 10;
    }

    std::int32_t offset = 0;
    if (literal('Z', 'z')) {
        offset = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool negative = text[pos] == '-';
        ++pos;
        const int oh = digits(2);
        if (oh < 0 || !literal(':')) return fail("expected a zone offset as ±hh:mm");
        const int om = digits(2);
        if (om < 0) return fail("expected a zone offset as ±hh:mm");
        if (oh > 23 || om > 59) return fail("zone offset out of range");
        offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    } else {
        return fail("expected 'Z' or a zone offset");
    }
    if (pos != text.size()) return fail("extra text after the time");

    Timestamp t;
    // The fields are local to the written zone, so the offset is subtracted to reach UTC:
    // 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
    t.unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                    hour * 3600 + minute * 60 + second - offset;
    t.nanos = nanos;
    t.offsetSeconds = offset;
    return t;
}

std::string localDateTimeText(std::chrono::system_clock::time_point tp) {
    std::tm tm{};
    std::int32_t offset = 0;
    const std::int64_t secs = unixSecondsOf(tp);
    if (!localTime(static_cast<std::time_t>(secs), tm, offset)) {
        // No zone information: fall back to UTC fields rather than print nothing.
        const Fields f = localFields(Timestamp{secs, 0, 0});
        // Stored in std::tm's own terms, years from 1900 and months from 0, because the shared
        // formatting below adds both back.
        tm.tm_year = static_cast<int>(f.date.year - 1900);
        tm.tm_mon = static_cast<int>(f.date.month) - 1;
        tm.tm_mday = static_cast<int>(f.date.day);
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Failure shows only as an all-zero result, whose day of the month is 0; no real date has that.
std::tm localCalendar(std::time_t t) {
    std::tm tm{};
    std::int32_t offset = 0;
    if (!localTime(t, tm, offset)) return std::tm{};
    return tm;
}

std::string localFileStamp(std::time_t t) {
    const std::tm tm = localCalendar(t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return stamp;
}

}  // namespace tamrix
