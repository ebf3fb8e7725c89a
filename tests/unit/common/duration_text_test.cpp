/*
 * Checks durationText against a table of durations and their exact texts, from zero through each
 * change of unit to both ends of the 64-bit nanosecond range.
 */
#include "common/duration_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tamrix {
namespace {

using namespace std::chrono;

TEST(DurationText, MatchesTheTextFormAcrossUnitBoundaries) {
    struct Case {
        nanoseconds d;
        const char* text;
    };
    // Below a minute a single unit carries the fraction; from a minute on, smaller units are
    // written even when zero, as in 1h0m0s. The last row's magnitude is one more than the greatest
    // positive count, so simply negating it would overflow.
    const Case cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {750ns, "750ns"},
        {999ns, "999ns"},
        {1us, "1\u00B5s"},
        {1500ns, "1.5\u00B5s"},
        {1001ns, "1.001\u00B5s"},
        {999999ns, "999.999\u00B5s"},
        {1ms, "1ms"},
        {12500us, "12.5ms"},
        {1000001ns, "1.000001ms"},
        {999999999ns, "999.999999ms"},
        {1s, "1s"},
        {4230587us, "4.230587s"},
        {1000000001ns, "1.000000001s"},
        {59999999999ns, "59.999999999s"},
        {60s, "1m0s"},
        {110s, "1m50s"},
        {3599s, "59m59s"},
        {3600s, "1h0m0s"},
        {2h + 3s, "2h0m3s"},
        {100h + 1ms, "100h0m0.001s"},
        {-1500ms, "-1.5s"},
        {-750ns, "-750ns"},
        {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
        {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(durationText(c.d), c.text);
    }
}

}  // namespace
}  // namespace tamrix
