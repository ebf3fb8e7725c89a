// Online and offline spans over a window, from the recorded transitions.
#include <gtest/gtest.h>

#include "history/availability.hpp"

namespace tamrix::history {
namespace {

TEST(Availability, SpansFromTransitions) {
    using T = Transition;
    // `before` is the last transition ahead of the window, and `transitions` holds the later ones
    // in time order, including those at or past its end. `current` decides only when there is no
    // transition at all: in the last case it is true, yet the window is offline.
    struct Case {
        const char* name;
        Millis firstSeen;
        std::optional<T> before;
        std::vector<T> transitions;
        bool current;
        std::vector<Interval> intervals;
        double ratio;
    };
    // The window is [1000, 2000).
    const Case cases[] = {
        {"no transition: the current state throughout", 0, {}, {}, true, {{1000, 2000, true}}, 1.0},
        {"known only from 1500 on", 1500, {}, {}, false, {{1500, 2000, false}}, 0.0},
        {"the state before the window comes from the last transition before it", 0, T{500, false}, {{1200, true}},
         true, {{1000, 1200, false}, {1200, 2000, true}}, 0.8},
        {"without one, the opposite of the first transition inside", 0, {}, {{1250, false}, {1750, true}}, true,
         {{1000, 1250, true}, {1250, 1750, false}, {1750, 2000, true}}, 0.5},
        {"a transition repeating the state merges", 0, T{0, true}, {{1500, true}}, true, {{1000, 2000, true}}, 1.0},
        {"a transition at the window's end belongs to the next window", 0, T{500, false}, {{2000, true}}, true,
         {{1000, 2000, false}}, 0.0},
        {"one after the window tells the state in it", 0, {}, {{1400, false}, {2000, true}, {2500, false}}, false,
         {{1000, 1400, true}, {1400, 2000, false}}, 0.4},
        {"only one after the window: the opposite of it throughout", 0, {}, {{2300, true}}, true,
         {{1000, 2000, false}}, 0.0},
    };
    for (const Case& c : cases) {
        const Availability a = computeAvailability(1000, 2000, c.firstSeen, c.before, c.transitions, c.current);
        EXPECT_EQ(a.intervals, c.intervals) << c.name;
        // The ratio is online time over known time. With transitions at 1250 and 1750 the online
        // parts are 250 ms each, so 500 / 1000 = 0.5.
        EXPECT_DOUBLE_EQ(a.onlineRatio, c.ratio) << c.name;
    }
}

TEST(Availability, ManyTransitionsAreDrawnInSlotsThatKeepEveryDropout) {
    std::vector<Transition> flapping;
    // Offline for 1 ms every 100 ms over [0, 100000]: 2000 transitions.
    for (Millis t = 50; t < 100'000; t += 100) {
        flapping.push_back({t, false});
        flapping.push_back({t + 1, true});
    }
    // The last argument allows 10 slots, far fewer than the transitions, so the window is drawn in
    // slots of 100,000 / 10 ms. A slot with any dropout counts as offline, and equal neighbours
    // merge.
    const Availability a = computeAvailability(0, 100'000, 0, Transition{0, true}, flapping, true, 10);
    // Every slot of 10,000 ms holds a dropout: one offline span.
    ASSERT_EQ(a.intervals.size(), 1u);
    EXPECT_FALSE(a.intervals[0].online);
    // 1000 dropouts of 1 ms make 1000 of 100,000 ms offline, hence 0.99; a share taken from the
    // drawn slots would be 0.
    EXPECT_NEAR(a.onlineRatio, 0.99, 1e-9) << "the share stays exact";
}

}  // namespace
}  // namespace tamrix::history
