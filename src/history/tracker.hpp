#pragma once
// Decides the events: fed with inventory changes and clock ticks, it keeps
// each device's last known state and reports every transition once. Pure:
// no clock, no thread, no database (the caller passes the time).
//
// Each state is an immutable shared object (state_snapshot.hpp): a change
// makes a new one in its place, so the history can publish the same objects
// to its readers without a copy, and a state read before a change stays as
// it was read.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/device_state.hpp"
#include "history/state_snapshot.hpp"
#include "history/event.hpp"
#include "history/reported_fields.hpp"
#include "inventory/changes.hpp"

namespace tamrix::history {

using StateSet = std::set<StatePtr, StateById>;

// A device is online while its updated_at is at most this old.
inline constexpr Millis kOnlineWindowMs = 150'000;

// What the tracker reads of an inventory change. The history queues this in
// place of the change, so that a load of thousands of records waits as a
// few short texts each, not as records with their objects.
struct TrackedChange {
    InventoryChange::Kind kind = InventoryChange::Kind::Upserted;
    std::string id;
    std::string scanIp;
    std::string model;
    std::string app;
    Timestamp updatedAt;
    // Read from the objects the change stored; none where it stored none.
    std::optional<ReportedStatus> status;
    std::optional<std::string> name;
};
TrackedChange trackedOf(const InventoryChange& change);

class EventTracker {
public:
    // The states recorded before a restart; replaces what the tracker holds.
    // They stay as recorded, unchecked, until the device is asked again.
    void restore(std::vector<DeviceState> states);
    // The program started at `now`: the online rule counts from here for a
    // device last seen before, and only an ask after it can begin an outage.
    void begin(Millis now) { startedAt_ = now; }
    Millis startedAt() const noexcept { return startedAt_; }

    // Compares the record a change stored with the device's last known state.
    // `now` is when the change was made (the time of a discovery).
    void apply(const TrackedChange& change, Millis now, std::vector<Event>& out);
    void apply(const InventoryChange& change, Millis now, std::vector<Event>& out) { apply(trackedOf(change), now, out); }
    // Applies the online rule to every device at `now`. An outage begins at
    // the device's last answer; the event says when the rule decided it.
    void evaluate(Millis now, std::vector<Event>& out);
    // The devices `which` selects (all when empty) were asked: a refresh run
    // or a scan ended, each answered or not.
    void asked(const std::function<bool(const DeviceState&)>& which = {});
    // A scan started at `at` (its discoveries say so) or ended (none).
    void scanning(std::optional<Millis> at) { scanStartedAt_ = at; }

    // Sets a known device's retired flag; false when it is unknown or
    // already so. A retired or restored event tells of each change.
    bool setRetired(std::string_view id, bool retired, Millis now, std::vector<Event>& out);

    // Ordered by id.
    const StateSet& states() const noexcept { return states_; }
    const DeviceState* find(std::string_view id) const;
    // The shared object of `id`'s state (null when unknown): it never changes.
    StatePtr shared(std::string_view id) const;

    // The ids whose state changed since the last call: the states to store
    // with the events. markDirty puts back those that could not be stored.
    std::set<std::string> takeDirty();
    void markDirty(const std::set<std::string>& ids);

private:
    void discover(const TrackedChange& d, Millis now, std::vector<Event>& out);
    void comeBack(DeviceState& s, Millis at, std::vector<Event>& out);
    StateSet::iterator replace(StateSet::iterator it, DeviceState next);

    StateSet states_;
    std::set<std::string> dirty_;
    Millis startedAt_ = 0;
    std::optional<Millis> scanStartedAt_;
};

}  // namespace tamrix::history
