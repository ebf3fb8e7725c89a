#pragma once
// A device's online, offline and unknown spans over a window of time, made
// from its recorded transitions and the program's stopped times.
#include <cstddef>
#include <optional>
#include <vector>

#include "history/event.hpp"

namespace tamrix::history {

struct Interval {
    Millis from = 0;
    Millis to = 0;
    bool online = false;
    // False for "no data": the program was not running, or the device was
    // not yet known (online is then false).
    bool known = true;
    friend bool operator==(const Interval&, const Interval&) = default;
};

struct Availability {
    Millis from = 0;
    Millis to = 0;
    double onlineRatio = 0;  // of the known part of the window; 0 when none is
    Millis onlineMs = 0;
    Millis knownMs = 0;      // the window less its "no data" spans
    std::vector<Interval> intervals;
};

struct Transition {
    Millis time = 0;
    bool online = false;  // the state it entered
};

// A half-open span of time, [from, to).
struct Span {
    Millis from = 0;
    Millis to = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// An answer draws at most this many intervals: beyond it the window is cut
// into this many equal slots, each offline when the device was offline at
// any time in it (a short dropout stays visible), else online when it was
// online at any time, else unknown; equal neighbours merge.
inline constexpr std::size_t kMaxIntervals = 1000;

// The window is half-open, [from, to), like its intervals: a transition at
// `to` or later belongs to a later window (the state in this one is the
// opposite of the first such transition).
// transitions: those from `from` on, oldest first. before: the last one
// before `from`, if any. The device is known from firstSeen on; with no
// transition at all it has been in its current state throughout. stopped:
// the times the program was not running, oldest first, not overlapping:
// "no data", as is the time before firstSeen.
Availability computeAvailability(Millis from, Millis to, Millis firstSeen, std::optional<Transition> before,
                                 const std::vector<Transition>& transitions, bool currentOnline,
                                 const std::vector<Span>& stopped = {}, std::size_t maxIntervals = kMaxIntervals);

}  // namespace tamrix::history
