/*
 * Rebuilds a device's states over a window as adjoining spans and sums the online and known time.
 * Transitions are laid out as exact spans, the stopped times are cut out of them, and the sums are
 * taken before the list may be coarsened into slots. Each stage walks its input forwards in time
 * and adds spans through appendMerged(), so equal neighbours become one.
 */
#include "history/availability.hpp"

#include <algorithm>

namespace tamrix::history {
namespace {

// Drops an empty span and extends the last one when the new one adjoins it in the same state, so
// callers may pass zero-length pieces. Spans must arrive in time order.
void appendMerged(std::vector<Interval>& out, Interval iv) {
    if (iv.to <= iv.from) return;
    if (!out.empty() && out.back().online == iv.online && out.back().known == iv.known && out.back().to == iv.from)
        out.back().to = iv.to;
    else out.push_back(iv);
}

const Interval kNoData{0, 0, false, false};

// The exact spans with the stopped times cut out of them as "no data".
std::vector<Interval> withoutStopped(const std::vector<Interval>& exact, const std::vector<Span>& stopped) {
    if (stopped.empty()) return exact;
    std::vector<Interval> out;
    std::size_t k = 0;
    for (const Interval& iv : exact) {
        Millis cursor = iv.from;
        while (k < stopped.size() && stopped[k].to <= cursor) ++k;
        // k stays on a stop that reaches past iv, so the next interval sees it again: online
        // [0,50), offline [50,100) and a stop [40,60) give online [0,40), no data [40,60), offline
        // [60,100).
        for (std::size_t j = k; j < stopped.size() && stopped[j].from < iv.to; ++j) {
            const Millis a = std::max(stopped[j].from, cursor);
            const Millis b = std::min(stopped[j].to, iv.to);
            if (b <= a) continue;
            appendMerged(out, {cursor, a, iv.online, iv.known});
            appendMerged(out, {a, b, false, false});
            cursor = b;
        }
        appendMerged(out, {cursor, iv.to, iv.online, iv.known});
    }
    return out;
}

std::vector<Interval> quantised(const std::vector<Interval>& exact, Millis from, Millis to, std::size_t slots) {
    std::vector<Interval> out;
    const Millis span = to - from;
    std::size_t i = 0;
    for (std::size_t k = 0; k < slots; ++k) {
        // The long double keeps span * k from overflowing Millis. Edges round down and the last
        // slot is closed at `to`: 10 ms in 3 slots gives the edges 0, 3, 6, 10.
        const Millis a = from + static_cast<Millis>(static_cast<long double>(span) * k / slots);
        const Millis b = k + 1 == slots ? to : from + static_cast<Millis>(static_cast<long double>(span) * (k + 1) / slots);
        if (b <= a) continue;
        while (i < exact.size() && exact[i].to <= a) ++i;
        bool offline = false, online = false;
        for (std::size_t j = i; j < exact.size() && exact[j].from < b; ++j) {
            if (!exact[j].known) continue;
            if (exact[j].online) online = true;
            else offline = true;
        }
        Interval slot = offline ? Interval{a, b, false, true} : online ? Interval{a, b, true, true} : kNoData;
        slot.from = a;
        slot.to = b;
        appendMerged(out, slot);
    }
    return out;
}

}  // namespace

Availability computeAvailability(Millis from, Millis to, Millis firstSeen, std::optional<Transition> before,
                                 const std::vector<Transition>& transitions, bool currentOnline,
                                 const std::vector<Span>& stopped, std::size_t maxIntervals) {
    Availability a;
    a.from = from;
    a.to = to;
    if (to <= from) return a;
    // A firstSeen before the window gives `from`; one after it gives `to`, and the whole window is
    // no data.
    const Millis start = std::clamp(firstSeen, from, to);

    std::vector<Interval> exact;
    // Before the device was first seen nothing is known of it.
    appendMerged(exact, {from, start, false, false});
    if (start < to) {
        // The state at the start: the last transition before it, else the
        // opposite of the first one after it, else the current state.
        bool state = currentOnline;
        if (before) state = before->online;
        else if (!transitions.empty()) state = !transitions.front().online;

        Millis cursor = start;
        for (const Transition& t : transitions) {
            // A transition at `to` would end the window with an empty span of
            // its new state: the window would claim a state it never shows.
            if (t.time >= to) break;
            // A transition before start, or at the same time as the previous one, adds no span but
            // still sets the state for what follows.
            const Millis at = std::clamp(t.time, start, to);
            if (at > cursor) {
                appendMerged(exact, {cursor, at, state, true});
                cursor = at;
            }
            state = t.online;
        }
        appendMerged(exact, {cursor, to, state, true});
    }
    exact = withoutStopped(exact, stopped);

    // In a window [0,100) with firstSeen 20, offline at 60 and a stop [70,80), online is 40 ms of
    // 70 known, a ratio of about 0.57.
    for (const Interval& iv : exact) {
        if (!iv.known) continue;
        a.knownMs += iv.to - iv.from;
        if (iv.online) a.onlineMs += iv.to - iv.from;
    }
    a.onlineRatio = a.knownMs > 0 ? static_cast<double>(a.onlineMs) / static_cast<double>(a.knownMs) : 0.0;
    // A maxIntervals of 0 means no limit. exact may be moved from here, so the sums must be taken
    // before.
    a.intervals = exact.size() > maxIntervals && maxIntervals > 0 ? quantised(exact, from, to, maxIntervals)
                                                                  : std::move(exact);
    return a;
}

}  // namespace tamrix::history
