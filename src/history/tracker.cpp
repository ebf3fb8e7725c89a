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

void EventTracker::restore(std::vector<DeviceState> states) {
    states_.clear();
    dirty_.clear();
    for (auto& s : states) {
        s.checked = false;
        auto shared = std::make_shared<const DeviceState>(std::move(s));
        // A later row of the same id stands, as a map's assignment would.
        if (auto [it, added] = states_.insert(shared); !added) replace(it, *shared);
    }
}

const DeviceState* EventTracker::find(std::string_view id) const {
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : it->get();
}

StatePtr EventTracker::shared(std::string_view id) const {
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : *it;
}

// The node stays (no allocation but the new state's): only its object is
// exchanged, so whoever shares the old one keeps it unchanged.
StateSet::iterator EventTracker::replace(StateSet::iterator it, DeviceState next) {
    const auto hint = std::next(it);
    auto node = states_.extract(it);
    node.value() = std::make_shared<const DeviceState>(std::move(next));
    return states_.insert(hint, std::move(node));
}

void EventTracker::discover(const TrackedChange& d, Millis now, std::vector<Event>& out) {
    DeviceState s;
    s.id = d.id;
    s.firstSeen = now;
    s.lastSeen = seenAt(d.updatedAt);
    s.online = onlineAt(s.lastSeen, now);
    // Online or offline since it last answered (since now, when it never did).
    s.since = s.lastSeen != 0 ? std::min(s.lastSeen, now) : now;
    s.scanIp = boundedText(d.scanIp);
    s.model = boundedText(d.model);
    s.app = boundedText(d.app);
    if (d.status) {
        const ReportedStatus& r = *d.status;
        s.statusKnown = true;
        s.firmware = r.firmware;
        s.updateVersion = r.updateVersion;
        s.restartRequired = r.restartRequired;
    }
    if (d.name) {
        s.settingKnown = true;
        s.name = *d.name;
    }
    json::Value details{{"address", s.scanIp}, {"model", s.model}, {"app", s.app}};
    // What the page groups a scan's discoveries by.
    if (scanStartedAt_) details["scan"] = formatUtc(*scanStartedAt_);
    out.push_back(makeEvent(now, s.id, EventKind::Discovered, std::move(details)));
    dirty_.insert(s.id);
    states_.insert(std::make_shared<const DeviceState>(std::move(s)));
}

TrackedChange trackedOf(const InventoryChange& change) {
    const Device& d = change.after;
    TrackedChange t;
    t.kind = change.kind;
    t.id = d.Id;
    t.scanIp = d.ScanIp;
    t.model = d.Model;
    t.app = d.App;
    t.updatedAt = d.UpdatedAt;
    if (d.TamrixStatus) t.status = readReportedStatus(*d.TamrixStatus);
    if (d.TamrixSetting) t.name = readConfiguredName(*d.TamrixSetting);
    return t;
}

void EventTracker::apply(const TrackedChange& d, Millis now, std::vector<Event>& out) {
    if (d.id.empty()) return;
    auto it = states_.find(d.id);
    if (it == states_.end()) {
        // A record loaded from db.json is no scan's discovery.
        const auto scan = scanStartedAt_;
        if (d.kind == InventoryChange::Kind::Loaded) scanStartedAt_.reset();
        discover(d, now, out);
        scanStartedAt_ = scan;
        return;
    }
    const DeviceState& before = **it;
    const Millis seen = seenAt(d.updatedAt);
    // A db.json older than what the history saw (written before a crash)
    // would move the device back to where it was: what it says is stale.
    if (d.kind == InventoryChange::Kind::Loaded && seen <= before.lastSeen) return;

    // Changed on a copy, which takes the shared state's place if it differs.
    DeviceState s = before;
    const std::string address = boundedText(d.scanIp);
    if (!address.empty() && address != s.scanIp) {
        out.push_back(makeEvent(now, s.id, EventKind::AddressChanged, fromTo(s.scanIp, address)));
        s.scanIp = address;
    }
    if (!d.model.empty()) s.model = boundedText(d.model);
    if (!d.app.empty()) s.app = boundedText(d.app);
    if (seen != 0) s.lastSeen = seen;

    // A null object is one this change did not store: what was learned stays.
    if (d.status) {
        const ReportedStatus& r = *d.status;
        if (s.statusKnown) {
            if (!r.firmware.empty() && !s.firmware.empty() && r.firmware != s.firmware)
                out.push_back(makeEvent(now, s.id, EventKind::FirmwareChanged, fromTo(s.firmware, r.firmware)));
            if (!r.updateVersion.empty() && r.updateVersion != s.updateVersion)
                out.push_back(makeEvent(now, s.id, EventKind::UpdateAvailable, {{"version", r.updateVersion}}));
            if (r.restartRequired && !s.restartRequired)
                out.push_back(makeEvent(now, s.id, EventKind::RestartRequired));
        }
        if (!r.firmware.empty()) s.firmware = r.firmware;
        s.updateVersion = r.updateVersion;
        s.restartRequired = r.restartRequired;
        s.statusKnown = true;
    }
    if (d.name) {
        const std::string& name = *d.name;
        if (s.settingKnown && name != s.name)
            out.push_back(makeEvent(now, s.id, EventKind::NameChanged, fromTo(s.name, name)));
        s.name = name;
        s.settingKnown = true;
    }
    // An answer after the start: the device is checked, back if it was
    // offline (the outage lasted from its last answer before to this one),
    // and no longer retired.
    const bool answered = d.kind != InventoryChange::Kind::Loaded && seen > before.lastSeen && seen != 0;
    if (answered) {
        s.checked = true;
        if (s.retired) {
            s.retired = false;
            s.retiredAt = 0;
            out.push_back(makeEvent(now, s.id, EventKind::Restored, {{"by", "answer"}}));
        }
        if (!s.online && onlineAt(seen, now)) comeBack(s, now, out);
    }
    if (!(s == before)) {
        dirty_.insert(s.id);
        replace(it, std::move(s));
    }
}

// Back at `at` (when its answer came in): the outage lasted from its last
// answer before to this one.
void EventTracker::comeBack(DeviceState& s, Millis at, std::vector<Event>& out) {
    out.push_back(makeEvent(at, s.id, EventKind::Online, {{"offline_ms", std::max<Millis>(0, s.lastSeen - s.since)}}));
    s.online = true;
    s.since = s.lastSeen;
    dirty_.insert(s.id);
}

void EventTracker::evaluate(Millis now, std::vector<Event>& out) {
    for (auto it = states_.begin(); it != states_.end(); ++it) {
        const DeviceState& s = **it;
        // Not asked since the start: what was recorded at the stop stands.
        // Back online only by an answer (apply): offline stays offline here.
        if (!s.checked || !s.online) continue;
        // The program's stopped time is no silence of the device: the rule
        // counts from the start for a device last seen before it.
        const Millis counted = std::max(s.lastSeen, startedAt_);
        if (counted != 0 && now - counted <= kOnlineWindowMs) continue;
        const Millis lastAnswer = s.lastSeen != 0 ? s.lastSeen : s.since;
        out.push_back(makeEvent(lastAnswer, s.id, EventKind::Offline,
                                {{"last_seen", formatUtc(s.lastSeen)}, {"decided_at", formatUtc(now)}}));
        DeviceState next = s;
        next.online = false;
        next.since = lastAnswer;
        dirty_.insert(next.id);
        it = replace(it, std::move(next));
    }
}

void EventTracker::asked(const std::function<bool(const DeviceState&)>& which) {
    for (auto it = states_.begin(); it != states_.end(); ++it) {
        const DeviceState& s = **it;
        if (s.checked || (which && !which(s))) continue;
        DeviceState next = s;
        next.checked = true;
        // Not stored, but the published states carry it.
        dirty_.insert(next.id);
        it = replace(it, std::move(next));
    }
}

bool EventTracker::setRetired(std::string_view id, bool retired, Millis now, std::vector<Event>& out) {
    auto it = states_.find(id);
    if (it == states_.end() || (*it)->retired == retired) return false;
    DeviceState s = **it;
    s.retired = retired;
    s.retiredAt = retired ? now : 0;
    out.push_back(retired ? makeEvent(now, s.id, EventKind::Retired)
                          : makeEvent(now, s.id, EventKind::Restored, {{"by", "operator"}}));
    dirty_.insert(s.id);
    replace(it, std::move(s));
    return true;
}

std::set<std::string> EventTracker::takeDirty() { return std::exchange(dirty_, {}); }

void EventTracker::markDirty(const std::set<std::string>& ids) {
    for (const auto& id : ids)
        if (states_.contains(id)) dirty_.insert(id);
}

}  // namespace tamrix::history
