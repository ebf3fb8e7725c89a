#pragma once
// The JSON form of an event in the API: {"id", "time" (RFC 3339 UTC),
// "device_id", "kind", "details"}.
#include "history/availability.hpp"
#include "history/device_state.hpp"
#include "history/event.hpp"
#include "json/json.hpp"

namespace tamrix::history {

// The members of an event, inside an object the caller opens and closes
// (so that it can add members of its own).
void writeEventMembers(json::Writer& w, const Event& e);
// {"from", "to", "online_ratio", "intervals": [{"from", "to", "state"}]}
void writeAvailability(json::Writer& w, const Availability& a);
std::string_view stateName(bool online) noexcept;
// A device's state as the states route gives it, inside an object the caller
// opens: {"state", "since", "last_seen", "first_seen", "checked", "retired"
// (only when true)}.
void writeStateMembers(json::Writer& w, const DeviceState& s);

}  // namespace tamrix::history
