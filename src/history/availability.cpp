#include "history/availability.hpp"

#include <algorithm>

namespace tamrix::history {
namespace {

void appendMerged(std::vector<Interval>& out, Interval iv) {
    if (iv.to <= iv.from) return;
    if (!out.empty() && out.back().online == iv.online && out.back().to == iv.from) out.back().to = iv.to;
    else out.push_back(iv);
}

std::vector<Interval> quantised(const std::vector<Interval>& exact, Millis from, Millis to, std::size_t slots) {
    std::vector<Interval> out;
    const Millis span = to - from;
    std::size_t i = 0;
    for (std::size_t k = 0; k < slots; ++k) {
        const Millis a = from + static_cast<Millis>(static_cast<long double>(span) * k / slots);
        const Millis b = k + 1 == slots ? to : from + static_cast<Millis>(static_cast<long double>(span) * (k + 1) / slots);
        if (b <= a) continue;
        while (i < exact.size() && exact[i].to <= a) ++i;
        bool online = true;
        for (std::size_t j = i; j < exact.size() && exact[j].from < b; ++j)
            if (!exact[j].online) online = false;
        appendMerged(out, {a, b, online});
    }
    return out;
}

}  // namespace

Availability computeAvailability(Millis from, Millis to, Millis firstSeen, std::optional<Transition> before,
                                 const std::vector<Transition>& transitions, bool currentOnline,
                                 std::size_t maxIntervals) {
    Availability a;
    a.from = from;
    a.to = to;
    const Millis start = std::max(from, firstSeen);
    if (start >= to) return a;

    // The state at the start: the last transition before it, else the
    // opposite of the first one after it, else the current state.
    bool state = currentOnline;
    if (before) state = before->online;
    else if (!transitions.empty()) state = !transitions.front().online;

    std::vector<Interval> exact;
    Millis cursor = start;
    for (const Transition& t : transitions) {
        // A transition at `to` would end the window with an empty span of
        // its new state: the window would claim a state it never shows.
        if (t.time >= to) break;
        const Millis at = std::clamp(t.time, start, to);
        if (at > cursor) {
            appendMerged(exact, {cursor, at, state});
            cursor = at;
        }
        state = t.online;
    }
    appendMerged(exact, {cursor, to, state});

    Millis onlineMs = 0;
    for (const Interval& iv : exact)
        if (iv.online) onlineMs += iv.to - iv.from;
    a.onlineRatio = static_cast<double>(onlineMs) / static_cast<double>(to - start);
    a.intervals = exact.size() > maxIntervals && maxIntervals > 0 ? quantised(exact, start, to, maxIntervals)
                                                                  : std::move(exact);
    return a;
}

}  // namespace tamrix::history
