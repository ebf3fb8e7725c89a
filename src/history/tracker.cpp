/*
 * Turns inventory records and clock ticks into history events by comparing them with a remembered
 * state per device. The first record of an id creates the state, and later ones report changed
 * fields and move lastSeen. They leave the online flag alone: after discovery it is evaluate that
 * flips it, so it must be called regularly. Changed ids gather in a dirty set, which the caller
 * takes, stores and puts back if storing fails.
 */
#include "history/tracker.hpp"

#include <algorithm>

#include "history/reported_fields.hpp"

namespace tamrix::history {
namespace {

// 0 stands for "never seen" throughout the tracker.
Millis seenAt(const Timestamp& updatedAt) { return updatedAt.isZero() ? 0 : toMillis(updatedAt); }

// The limit is inclusive: an age of 150,000 ms is online, 150,001 is not. A lastSeen ahead of now
// gives a negative age and counts as online.
bool onlineAt(Millis lastSeen, Millis now) { return lastSeen != 0 && now - lastSeen <= kOnlineWindowMs; }

Event makeEvent(Millis now, const std::string& id, EventKind kind, json::Value details = json::Value::object()) {
    Event e;
    e.time = now;
    e.deviceId = id;
    e.kind = kind;
    e.details = std::move(details);
    return e;
}

json::Value fromTo(const std::string& from, const std::string& to) {
    return json::Value{{"from", from}, {"to", to}};
}

}  // namespace

// The dirty set is emptied too, since restored states are already in the database. If an id occurs
// twice, the later state wins.
void EventTracker::restore(std::vector<DeviceState> states) {
    states_.clear();
    dirty_.clear();
    for (auto& s : states) {
        std::string id = s.id;
        states_.insert_or_assign(std::move(id), std::move(s));
    }
}

const DeviceState* EventTracker::find(std::string_view id) const {
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : &it->second;
}

void EventTracker::discover(const Device& d, Millis now, std::vector<Event>& out) {
    DeviceState s;
    s.id = d.Id;
    s.firstSeen = now;
    s.lastSeen = seenAt(d.UpdatedAt);
    // The online state is set without an Online event; the Discovered event stands for the start.
    s.online = onlineAt(s.lastSeen, now);
    // Online since it was seen; offline since the rule's window ran out (or
    // since now, when it was never seen at all).
    if (s.online) s.since = std::min(s.lastSeen, now);
    else s.since = s.lastSeen != 0 ? std::min(s.lastSeen + kOnlineWindowMs, now) : now;
    s.scanIp = boundedText(d.ScanIp);
    s.model = boundedText(d.Model);
    s.app = boundedText(d.App);
    if (d.TamrixStatus) {
        const ReportedStatus r = readReportedStatus(*d.TamrixStatus);
        s.statusKnown = true;
        s.firmware = r.firmware;
        s.updateVersion = r.updateVersion;
        s.restartRequired = r.restartRequired;
    }
    if (d.TamrixSetting) {
        s.settingKnown = true;
        s.name = readConfiguredName(*d.TamrixSetting);
    }
    out.push_back(makeEvent(now, s.id, EventKind::Discovered,
                            {{"address", s.scanIp}, {"model", s.model}, {"app", s.app}}));
    // Must come before the emplace, which moves s and its id away.
    dirty_.insert(s.id);
    states_.emplace(s.id, std::move(s));
}

void EventTracker::apply(const InventoryChange& change, Millis now, std::vector<Event>& out) {
    const Device& d = change.after;
    if (d.Id.empty()) return;
    auto it = states_.find(d.Id);
    if (it == states_.end()) {
        discover(d, now, out);
        return;
    }
    DeviceState& s = it->second;
    const Millis seen = seenAt(d.UpdatedAt);
    // A db.json older than what the history saw (written before a crash)
    // would move the device back to where it was: what it says is stale.
    if (change.kind == InventoryChange::Kind::Loaded && seen <= s.lastSeen) return;

    // Kept to find out at the end whether anything changed, so that a record with nothing new
    // causes no database write.
    const DeviceState before = s;
    const std::string address = boundedText(d.ScanIp);
    // An empty address means the record has none, so the known one stays and no event is made.
    if (!address.empty() && address != s.scanIp) {
        out.push_back(makeEvent(now, s.id, EventKind::AddressChanged, fromTo(s.scanIp, address)));
        s.scanIp = address;
    }
    if (!d.Model.empty()) s.model = boundedText(d.Model);
    if (!d.App.empty()) s.app = boundedText(d.App);
    if (seen != 0) s.lastSeen = seen;

    // A null object is one this change did not store: what was learned stays.
    if (d.TamrixStatus) {
        const ReportedStatus r = readReportedStatus(*d.TamrixStatus);
        // The first status is a baseline: without an earlier one to compare with, its values are
        // stored but not reported.
        if (s.statusKnown) {
            if (!r.firmware.empty() && !s.firmware.empty() && r.firmware != s.firmware)
                out.push_back(makeEvent(now, s.id, EventKind::FirmwareChanged, fromTo(s.firmware, r.firmware)));
            if (!r.updateVersion.empty() && r.updateVersion != s.updateVersion)
                out.push_back(makeEvent(now, s.id, EventKind::UpdateAvailable, {{"version", r.updateVersion}}));
            if (r.restartRequired && !s.restartRequired)
                out.push_back(makeEvent(now, s.id, EventKind::RestartRequired));
        }
        if (!r.firmware.empty()) s.firmware = r.firmware;
        // Unlike the firmware, an empty version is stored, so an offer that disappears and returns
        // is reported again.
        s.updateVersion = r.updateVersion;
        s.restartRequired = r.restartRequired;
        s.statusKnown = true;
    }
    if (d.TamrixSetting) {
        const std::string name = readConfiguredName(*d.TamrixSetting);
        // An empty name counts as a value here, so clearing a name is reported as a change.
        if (s.settingKnown && name != s.name)
            out.push_back(makeEvent(now, s.id, EventKind::NameChanged, fromTo(s.name, name)));
        s.name = name;
        s.settingKnown = true;
    }
    if (!(s == before)) dirty_.insert(s.id);
}

void EventTracker::evaluate(Millis now, std::vector<Event>& out) {
    for (auto& [id, s] : states_) {
        const bool online = onlineAt(s.lastSeen, now);
        if (online == s.online) continue;
        if (online) {
            // since still holds the start of the offline period, so this must be read before it is
            // overwritten below. The lower bound of 0 covers a clock that was set back.
            out.push_back(makeEvent(now, id, EventKind::Online, {{"offline_ms", std::max<Millis>(0, now - s.since)}}));
        } else {
            out.push_back(makeEvent(now, id, EventKind::Offline, {{"last_seen", formatUtc(s.lastSeen)}}));
        }
        s.online = online;
        s.since = now;
        dirty_.insert(id);
    }
}

std::set<std::string> EventTracker::takeDirty() { return std::exchange(dirty_, {}); }

// Adds to the set, so changes made since takeDirty are kept. Ids without a state are skipped, as
// there would be nothing to store for them.
void EventTracker::markDirty(const std::set<std::string>& ids) {
    for (const auto& id : ids)
        if (states_.count(id)) dirty_.insert(id);
}

}  // namespace tamrix::history
