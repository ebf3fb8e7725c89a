// Online, offline and unknown spans over a window, from the recorded
// transitions and the program's stopped times.
#include <gtest/gtest.h>

#include "history/availability.hpp"

namespace tamrix::history {
namespace {

// The fields are from, to, online and known. Unknown time also carries online = false, so an
// expected gap must match in both flags.
const Interval kNoData{0, 0, false, false};
Interval noData(Millis from, Millis to) { return {from, to, false, false}; }

TEST(Availability, SpansFromTransitions) {
    using T = Transition;
    struct Case {
        const char* name;
        // Time before this is no data: with 1500, the window's first 500 ms drop out of knownMs.
        Millis firstSeen;
        // Empty when nothing was recorded before the window. The starting state is then the
        // opposite of the first entry in transitions, or current if that list is empty too.
        std::optional<T> before;
        // In time order, and may run past the window: an entry at or after 2000 draws nothing, but
        // can still tell the state before it.
        std::vector<T> transitions;
        bool current;
        // May lie outside the window or straddle its edges; only the part inside becomes no data,
        // so {800, 1100} blanks 1000 to 1100.
        std::vector<Span> stopped;
        std::vector<Interval> intervals;
        // Online time over known time, not over the window: in the outage case 200 ms online of
        // 800 known gives 0.25. With no known time at all it is 0.0.
        double ratio;
        Millis knownMs;
    };
    // The window is [1000, 2000).
    const Case cases[] = {
        {"no transition: the current state throughout", 0, {}, {}, true, {}, {{1000, 2000, true}}, 1.0, 1000},
        {"known only from 1500 on: no data before", 1500, {}, {}, false, {}, {noData(1000, 1500), {1500, 2000, false}},
         0.0, 500},
        {"first seen after the window: no data throughout", 2500, {}, {}, true, {}, {noData(1000, 2000)}, 0.0, 0},
        {"the state before the window comes from the last transition before it", 0, T{500, false}, {{1200, true}},
         true, {}, {{1000, 1200, false}, {1200, 2000, true}}, 0.8, 1000},
        {"without one, the opposite of the first transition inside", 0, {}, {{1250, false}, {1750, true}}, true, {},
         {{1000, 1250, true}, {1250, 1750, false}, {1750, 2000, true}}, 0.5, 1000},
        {"a transition repeating the state merges", 0, T{0, true}, {{1500, true}}, true, {}, {{1000, 2000, true}}, 1.0,
         1000},
        {"a transition at the window's end belongs to the next window", 0, T{500, false}, {{2000, true}}, true, {},
         {{1000, 2000, false}}, 0.0, 1000},
        {"one after the window tells the state in it", 0, {}, {{1400, false}, {2000, true}, {2500, false}}, false, {},
         {{1000, 1400, true}, {1400, 2000, false}}, 0.4, 1000},
        {"only one after the window: the opposite of it throughout", 0, {}, {{2300, true}}, true, {},
         {{1000, 2000, false}}, 0.0, 1000},
        {"the program's stopped time is no data; the share counts only known time", 0, T{0, true}, {}, true,
         {{1200, 1700}}, {{1000, 1200, true}, noData(1200, 1700), {1700, 2000, true}}, 1.0, 500},
        {"a stop across an outage cuts it; the offline parts stay", 0, T{0, true}, {{1100, false}, {1900, true}}, true,
         {{1300, 1500}}, {{1000, 1100, true}, {1100, 1300, false}, noData(1300, 1500), {1500, 1900, false}, {1900, 2000, true}},
         0.25, 800},
        {"stops before and after the window, and one reaching into it", 0, T{0, true}, {}, true,
         {{100, 200}, {800, 1100}, {1900, 2600}}, {noData(1000, 1100), {1100, 1900, true}, noData(1900, 2000)}, 1.0, 800},
        {"not seen yet, then a stop: both no data, merged", 1300, {}, {}, false, {{1300, 1400}},
         {noData(1000, 1400), {1400, 2000, false}}, 0.0, 600},
    };
    for (const Case& c : cases) {
        const Availability a =
            computeAvailability(1000, 2000, c.firstSeen, c.before, c.transitions, c.current, c.stopped);
        EXPECT_EQ(a.intervals, c.intervals) << c.name;
        EXPECT_DOUBLE_EQ(a.onlineRatio, c.ratio) << c.name;
        EXPECT_EQ(a.knownMs, c.knownMs) << c.name;
        // The cast truncates, so a new case needs a ratio whose product is not just under a whole
        // number: 0.29 * 100 would give 28.
        EXPECT_EQ(a.onlineMs, static_cast<Millis>(c.ratio * static_cast<double>(c.knownMs))) << c.name;
    }
}

TEST(Availability, ManyTransitionsAreDrawnInSlotsThatKeepEveryDropout) {
    std::vector<Transition> flapping;
    // Offline for 1 ms every 100 ms over [0, 100000]: 2000 transitions.
    for (Millis t = 50; t < 100'000; t += 100) {
        flapping.push_back({t, false});
        flapping.push_back({t + 1, true});
    }
    // The last argument is the number of slots: 100,000 ms over 10 gives 10,000 ms each. Equal
    // neighbours then merge, hence the single interval.
    const Availability a = computeAvailability(0, 100'000, 0, Transition{0, true}, flapping, true, {}, 10);
    // Every slot of 10,000 ms holds a dropout: one offline span.
    ASSERT_EQ(a.intervals.size(), 1u);
    EXPECT_FALSE(a.intervals[0].online);
    EXPECT_TRUE(a.intervals[0].known);
    // Taken from the transitions, not the drawn slots: 1000 dropouts of 1 ms leave 99,000 of
    // 100,000 ms online, while the drawing shows none.
    EXPECT_NEAR(a.onlineRatio, 0.99, 1e-9) << "the share stays exact";
}

TEST(Availability, SlotsWithoutAnyKnownTimeStayNoData) {
    std::vector<Transition> flapping;
    // The transitions run on through the stopped half on purpose: stopped time must win over them
    // there.
    for (Millis t = 50; t < 100'000; t += 100) {
        flapping.push_back({t, false});
        flapping.push_back({t + 1, true});
    }
    // Stopped for the second half: five slots of flapping, five unknown.
    const Availability a =
        computeAvailability(0, 100'000, 0, Transition{0, true}, flapping, true, {{50'000, 100'000}}, 10);
    ASSERT_EQ(a.intervals.size(), 2u);
    EXPECT_EQ(a.intervals[0], (Interval{0, 50'000, false, true}));
    Interval unknown = kNoData;
    unknown.from = 50'000;
    unknown.to = 100'000;
    EXPECT_EQ(a.intervals[1], unknown);
    // Only the half before the stop counts as known, whatever the slots draw.
    EXPECT_EQ(a.knownMs, 50'000);
}

}  // namespace
}  // namespace tamrix::history
