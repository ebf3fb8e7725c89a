#pragma once
// Decides the events: fed with inventory changes and clock ticks, it keeps
// each device's last known state and reports every transition once. Pure:
// no clock, no thread, no database (the caller passes the time).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "history/device_state.hpp"
#include "history/event.hpp"
#include "inventory/changes.hpp"

namespace tamrix::history {

// A device is online while its updated_at is at most this old.
inline constexpr Millis kOnlineWindowMs = 150'000;

class EventTracker {
public:
    // The states recorded before a restart; replaces what the tracker holds.
    void restore(std::vector<DeviceState> states);

    // Compares the record a change stored with the device's last known state.
    // `now` is when the change was made (the time of a discovery).
    void apply(const InventoryChange& change, Millis now, std::vector<Event>& out);
    // Applies the online rule to every device at `now`.
    void evaluate(Millis now, std::vector<Event>& out);

    const std::map<std::string, DeviceState, std::less<>>& states() const noexcept { return states_; }
    const DeviceState* find(std::string_view id) const;

    // The ids whose state changed since the last call: the states to store
    // with the events. markDirty puts back those that could not be stored.
    std::set<std::string> takeDirty();
    void markDirty(const std::set<std::string>& ids);

private:
    void discover(const Device& d, Millis now, std::vector<Event>& out);

    std::map<std::string, DeviceState, std::less<>> states_;
    std::set<std::string> dirty_;
};

}  // namespace tamrix::history
