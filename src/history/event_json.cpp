/*
 * Writes events, availability and device states through a json::Writer. writeAvailability() writes
 * a whole object, whereas the two functions for members need an object already open. Times go out
 * as UTC timestamps, durations as plain milliseconds.
 */
#include "history/event_json.hpp"

namespace tamrix::history {

std::string_view stateName(bool online) noexcept { return online ? "online" : "offline"; }

void writeEventMembers(json::Writer& w, const Event& e) {
    w.key("id").integer(e.id);
    w.key("time").timestamp(utcTimestamp(e.time));
    w.key("device_id").string(e.deviceId);
    w.key("kind").string(kindName(e.kind));
    w.key("details").value(e.details);
}

void writeAvailability(json::Writer& w, const Availability& a) {
    w.beginObject();
    w.key("from").timestamp(utcTimestamp(a.from));
    w.key("to").timestamp(utcTimestamp(a.to));
    w.key("online_ratio").number(a.onlineRatio);
    w.key("online_ms").integer(a.onlineMs);
    w.key("known_ms").integer(a.knownMs);
    w.key("intervals").beginArray();
    for (const Interval& iv : a.intervals) {
        w.beginObject();
        w.key("from").timestamp(utcTimestamp(iv.from));
        w.key("to").timestamp(utcTimestamp(iv.to));
        // known is tested first: a no-data interval also has online false and would otherwise read
        // as offline.
        w.key("state").string(iv.known ? stateName(iv.online) : std::string_view("no_data"));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

void writeStateMembers(json::Writer& w, const DeviceState& s) {
    w.key("state").string(stateName(s.online));
    w.key("since").timestamp(utcTimestamp(s.since));
    // When it last answered; null when it never did.
    w.key("last_seen");
    // The key is already written, so a value must follow in both cases; 0 means no answer yet and
    // would otherwise come out as a date in 1970.
    if (s.lastSeen != 0) w.timestamp(utcTimestamp(s.lastSeen));
    else w.null();
    // When the history first saw it: its discovery.
    w.key("first_seen").timestamp(utcTimestamp(s.firstSeen));
    w.key("checked").boolean(s.checked);
    if (s.retired) w.key("retired").boolean(true);
}

}  // namespace tamrix::history
