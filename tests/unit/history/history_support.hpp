#pragma once
// Records as a scan and a refresh store them, made from the simulator's
// device models, with the fields the history watches easy to change.
#include <string>

#include "history/event.hpp"
#include "inventory/changes.hpp"
#include "simulated_record.hpp"

namespace tamrix::history::testing {

// A time well inside the range every clock and text form handles.
inline constexpr Millis kT0 = 1'750'000'000'000;

inline Device simulated(const std::string& model, const std::string& ip, Millis seen) {
    Device d = devsim::simulatedRecord(model, ip);
    d.UpdatedAt = utcTimestamp(seen);
    return d;
}

// Edits of the status and configuration objects (a new object each time,
// as the inventory never changes one in place).
inline void editStatus(Device& d, const std::function<void(json::Value&)>& edit) {
    json::Value v = d.TamrixStatus ? *d.TamrixStatus : json::Value::object();
    edit(v);
    d.TamrixStatus = json::share(std::move(v));
}
inline void editSetting(Device& d, const std::function<void(json::Value&)>& edit) {
    json::Value v = d.TamrixSetting ? *d.TamrixSetting : json::Value::object();
    edit(v);
    d.TamrixSetting = json::share(std::move(v));
}

inline InventoryChange change(InventoryChange::Kind kind, const Device& after) {
    InventoryChange c;
    c.kind = kind;
    c.after = after;
    return c;
}

}  // namespace tamrix::history::testing
