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
        w.key("state").string(iv.known ? stateName(iv.online) : std::string_view("no_data"));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

}  // namespace tamrix::history
