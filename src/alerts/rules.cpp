/*
 * Keeps the outage and flapping state of each device and turns it into notices. History events
 * pass through observedOf into observe, which only updates devices_ or queues an info; evaluate
 * then decides what is told and marks what was sent. restore rebuilds the state of an earlier run
 * and belongs before the first observe and evaluate. The sent flags and siteDown_ are what firing
 * lists, and firingVersion_ grows when they change, so a caller can tell when its saved list is
 * out of date. There is no lock, so calls on one object must not overlap.
 */
#include "alerts/rules.hpp"

#include <algorithm>

#include "common/timestamp.hpp"

namespace tamrix::alerts {
namespace {

using history::EventKind;

// The outage's start: the last answer when the event names it, else its time.
Millis outageStartOf(const history::Event& e) {
    // last_seen is used only if it parses, lies after the epoch and is not later than the event
    // itself; an outage cannot begin after it was noticed.
    if (e.details.is_object() && e.details.contains("last_seen") && e.details["last_seen"].is_string()) {
        auto t = parseRfc3339(e.details["last_seen"].get_ref<const std::string&>());
        if (t) {
            const Millis ms = history::toMillis(*t);
            if (ms > 0 && ms <= e.time) return ms;
        }
    }
    return e.time;
}

// A key that is missing or not a string gives an empty text, not an error.
std::string detailText(const history::Event& e, std::string_view key) {
    if (e.details.is_object() && e.details.contains(key) && e.details[key].is_string())
        return e.details[key].get<std::string>();
    return {};
}

// Rounds down, and takes a negative length as zero: 59,999 ms is "59 s", 119 minutes stay "119
// min", and 125 minutes become "2 h 5 min".
std::string minutesText(Millis ms) {
    const Millis minutes = std::max<Millis>(0, ms) / 60'000;
    if (minutes < 1) return std::to_string(std::max<Millis>(0, ms) / 1000) + " s";
    if (minutes < 120) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

// A kind not listed in the switch yields nothing, so a new kind has to be added here as well as in
// observe.
std::optional<Observed> observedOf(const history::Event& e) {
    Observed o;
    o.kind = e.kind;
    o.deviceId = e.deviceId;
    o.time = e.time;
    switch (e.kind) {
        case EventKind::Offline: o.outageStart = outageStartOf(e); break;
        case EventKind::Online:
            // Without a numeric offline_ms the length stays unset, and observe takes the event's
            // own time as the end of the outage.
            if (e.details.is_object() && e.details.contains("offline_ms") && e.details["offline_ms"].is_number())
                o.offlineMs = static_cast<Millis>(e.details["offline_ms"].get<double>());
            break;
        case EventKind::Discovered: o.detail = detailText(e, "address"); break;
        case EventKind::AddressChanged: o.detail = detailText(e, "from") + " → " + detailText(e, "to"); break;
        case EventKind::UpdateAvailable: o.detail = detailText(e, "version"); break;
        default: return std::nullopt;
    }
    return o;
}

void AlertRules::restore(const std::vector<FiringAlert>& firing,
                         const std::map<std::string, Millis, std::less<>>& offlineSince) {
    // The offline devices come first because the next loop reads d.offline to tell whether a
    // device with a sent alert has come back.
    for (const auto& [id, since] : offlineSince) {
        Device& d = devices_[id];
        d.offline = true;
        d.outageStart = since;
    }
    for (const FiringAlert& f : firing) {
        if (f.kind == AlertKind::SiteUnreachable) {
            siteDown_ = true;
            siteDownSince_ = f.startsAt;
            continue;
        }
        Device& d = devices_[f.deviceId];
        if (f.kind == AlertKind::Offline) {
            d.offlineSent = true;
            d.offlineSentStart = f.startsAt;
            // Back while the program was stopped: its recovery is due now.
            if (!d.offline) d.recoveredAt = monitoringStart_;
        } else if (f.kind == AlertKind::Flapping) {
            // The changes themselves are not restored, so until a new one arrives evaluate
            // measures the quiet time from flappingSince.
            d.flapping = d.flappingSent = true;
            d.flappingSince = f.startsAt;
        }
    }
    // Devices offline while the site was down are covered by its alert.
    if (siteDown_)
        for (auto& [id, d] : devices_)
            if (d.offline && !d.offlineSent) d.coveredBySite = true;
    ++firingVersion_;
}

void AlertRules::observe(const Observed& e) {
    switch (e.kind) {
        case EventKind::Offline: {
            Device& d = devices_[e.deviceId];
            // A repeated offline keeps the first start and adds no change; only real transitions
            // count towards flapping.
            if (d.offline) return;
            d.offline = true;
            d.outageStart = e.outageStart;
            // Offline again before the recovery was evaluated: the recovery is dropped, and the
            // alert already sent simply goes on firing.
            d.recoveredAt.reset();
            d.changes.push_back(e.time);
            break;
        }
        case EventKind::Online: {
            Device& d = devices_[e.deviceId];
            if (!d.offline) return;
            d.offline = false;
            d.coveredBySite = false;
            // The outage ends at the first answer after it, which the event
            // gives as its length from the last answer before it.
            Millis back = e.time;
            // An outage that began at 1,000,000 and lasted 90,000 ms ends at 1,090,000, even if
            // the event was recorded later.
            if (e.offlineMs && *e.offlineMs >= 0) back = d.outageStart + *e.offlineMs;
            // Only an offline that was sent gets a recovery; a short or muted outage ends
            // silently.
            if (d.offlineSent) d.recoveredAt = back;
            d.changes.push_back(e.time);
            break;
        }
        case EventKind::Discovered: infos_.push_back({AlertKind::Discovered, e.deviceId, e.time, e.detail}); break;
        case EventKind::AddressChanged: infos_.push_back({AlertKind::AddressChanged, e.deviceId, e.time, e.detail}); break;
        case EventKind::UpdateAvailable: infos_.push_back({AlertKind::UpdateAvailable, e.deviceId, e.time, e.detail}); break;
        default:
            break;
    }
    // The infos wait for one evaluation at most; a flood is bounded.
    if (infos_.size() > 100'000) infos_.erase(infos_.begin(), infos_.begin() + 50'000);
}

// Quiet mutes every device. A mute without an end lasts until it is removed, and one with an end
// is over at that very millisecond, since until must be greater than now.
bool AlertRules::muted(const std::string& id, Millis now, const settings::Settings& s) const {
    if (s.alerts.quiet) return true;
    for (const auto& m : s.alerts.muted)
        if (m.deviceId == id && (!m.until || *m.until > now)) return true;
    return false;
}

// Fills in what the kinds share; the times and texts are left to the caller. A device the facts do
// not know is named by its id and has an empty model and address.
Notice AlertRules::noticeFor(AlertKind kind, bool firing, const std::string& id, const Facts& facts) const {
    Notice n;
    n.kind = kind;
    n.firing = firing;
    n.deviceId = id;
    if (const history::DeviceState* s = facts.find(id)) {
        n.name = s->name.empty() ? s->model : s->name;
        n.model = s->model;
        n.address = s->scanIp;
    }
    if (n.name.empty()) n.name = id;
    return n;
}

// Works in a fixed order: each device's recovery, flapping and due outage, then the site's
// recovery or alert, then the due outages, then the infos. The site must be decided before any due
// outage is sent, because its alert replaces theirs.
Batch AlertRules::evaluate(Millis now, const settings::Settings& s, const Facts& facts) {
    Batch batch;
    batch.time = now;
    const Millis after = s.alerts.offlineAfterS * 1000;
    auto retired = [&](const std::string& id) {
        const history::DeviceState* f = facts.find(id);
        return f && f->retired;
    };
    // The total comes from the facts because devices_ holds only devices that have had an outage
    // or an alert.
    std::size_t counted = 0;
    for (const history::DeviceState& f : facts)
        if (!f.retired) ++counted;

    std::vector<std::string> due;  // outages that reached their length now
    std::size_t offlineNow = 0;
    bool changed = false;
    for (auto& [id, d] : devices_) {
        if (retired(id)) {
            // No alert names a retired device; what it had firing is dropped.
            if (d.offlineSent || d.flappingSent) changed = true;
            // Reset in place, as the loop is still walking the map. No recovery is sent, and if
            // the device is taken back it counts as online until a new Offline event arrives.
            d = Device{};
            continue;
        }
        if (d.offline) ++offlineNow;
        // A change exactly 30 minutes old still counts. The list is oldest first, so everything
        // before the first one kept can go.
        const auto kept = std::find_if(d.changes.begin(), d.changes.end(), [&](Millis t) { return t >= now - kFlapWindowMs; });
        d.changes.erase(d.changes.begin(), kept);
        const bool isMuted = muted(id, now, s);

        // A recovery is sent even while muted: the alert it ends was sent.
        if (d.recoveredAt && d.offlineSent) {
            Notice n = noticeFor(AlertKind::Offline, false, id, facts);
            // The start is the one the alert was sent with, not outageStart, which a later outage
            // may have moved.
            n.startsAt = d.offlineSentStart;
            n.endsAt = *d.recoveredAt;
            n.summary = n.name + " is back online";
            n.description = "Offline for " + minutesText(*d.recoveredAt - d.offlineSentStart) + ".";
            // With the online message switched off the notice is still made, because noticesFor
            // passes it on to an Alertmanager, where the alert has to end.
            n.trackingOnly = !s.alerts.notifyOnline;
            batch.notices.push_back(std::move(n));
            d.offlineSent = false;
            changed = true;
        }
        d.recoveredAt.reset();

        // The fifth change within the window triggers it: off, on, off, on, off. A muted device is
        // marked as flapping too, but flappingSent stays false, so its end is not told either.
        if (!d.flapping && static_cast<int>(d.changes.size()) > kFlapChanges) {
            d.flapping = true;
            d.flappingSince = now;
            if (!isMuted) {
                Notice n = noticeFor(AlertKind::Flapping, true, id, facts);
                n.startsAt = d.changes.front();
                n.summary = n.name + " is flapping";
                n.description = std::to_string(d.changes.size()) + " changes between online and offline within 30 min; "
                                "no further messages until it has been stable for 15 min.";
                batch.notices.push_back(std::move(n));
                d.flappingSent = true;
                changed = true;
            }
        }
        if (d.flapping) {
            // The list can be empty after a restart, or when no evaluation ran for longer than the
            // window.
            const Millis last = d.changes.empty() ? d.flappingSince : d.changes.back();
            // Skipping the rest also holds back an offline notice while the device flaps. With the
            // last change at 10:00 nothing happens at 10:14; at 10:15 the flapping ends and an
            // outage that is long enough comes due in the same pass.
            if (now - last < kFlapStableMs) continue;
            d.flapping = false;
            d.changes.clear();  // stable: the changes before count no more
            if (d.flappingSent) {
                Notice n = noticeFor(AlertKind::Flapping, false, id, facts);
                n.startsAt = d.flappingSince;
                n.endsAt = now;
                n.summary = n.name + (d.offline ? " is stable again (offline)" : " is stable again (online)");
                n.description = "No change for 15 min.";
                batch.notices.push_back(std::move(n));
                d.flappingSent = false;
                changed = true;
            }
        }
        const history::DeviceState* f = facts.find(id);
        // A device the facts do not know counts as checked, so its outage can still be told.
        const bool checked = !f || f->checked;
        // The wait runs from the later of the two starts: with a limit of 5 minutes, an outage
        // since 09:00 in a program started at 12:00 is due at 12:05. A muted outage is not marked
        // as sent, so it comes due at the first evaluation after the mute ends.
        if (d.offline && checked && !d.offlineSent && !d.coveredBySite && !isMuted &&
            now - std::max(d.outageStart, monitoringStart_) >= after)
            due.push_back(id);
    }

    // Of 10 devices, 5 offline keep the alert and 4 end it. The alert cannot rise again in the
    // same pass, as the due outages are among those offline and so are fewer than half.
    if (siteDown_ && offlineNow * 2 < counted) {
        siteDown_ = false;
        Notice n;
        n.kind = AlertKind::SiteUnreachable;
        n.firing = false;
        n.startsAt = siteDownSince_;
        n.endsAt = now;
        n.summary = "Devices answer again";
        n.description = std::to_string(offlineNow) + " of " + std::to_string(counted) + " devices still offline.";
        batch.notices.push_back(std::move(n));
        // The due list was built above, so devices still offline get their own notice at the next
        // evaluation at the earliest.
        for (auto& [id, d] : devices_) d.coveredBySite = false;
        changed = true;
    }
    // Counts only outages that come due in this pass, not those already sent: 3 of 6 raise the
    // alert, 2 of 5 do not, and a single device never does, even at a site of one or two.
    if (!siteDown_ && due.size() >= 2 && due.size() * 2 >= counted) {
        siteDown_ = true;
        siteDownSince_ = now;
        Notice n;
        n.kind = AlertKind::SiteUnreachable;
        n.firing = true;
        n.startsAt = now;
        n.summary = "Site unreachable: " + std::to_string(due.size()) + " of " + std::to_string(counted) +
                    " devices offline";
        n.description = "Half the site or more stopped answering at once; the PC has most likely lost its network.";
        batch.notices.push_back(std::move(n));
        changed = true;
    }
    for (const std::string& id : due) {
        Device& d = devices_[id];
        // Also holds for a device that comes due later while the site alert stands. As offlineSent
        // stays false, its return is not told singly.
        if (siteDown_) {
            d.coveredBySite = true;
            continue;
        }
        Notice n = noticeFor(AlertKind::Offline, true, id, facts);
        n.startsAt = d.outageStart;
        n.summary = n.name + " is offline";
        n.description = "No answer since " + history::formatUtc(d.outageStart) + " (" +
                        minutesText(now - d.outageStart) + ").";
        batch.notices.push_back(std::move(n));
        // From here on the outage is not due again, a recovery is owed, and firing lists it until
        // evaluate sends that recovery or the device is retired.
        d.offlineSent = true;
        d.offlineSentStart = d.outageStart;
        changed = true;
    }

    for (Info& info : infos_) {
        const bool wanted = (info.kind == AlertKind::Discovered && s.alerts.notifyDiscovered) ||
                            (info.kind == AlertKind::AddressChanged && s.alerts.notifyAddressChanged) ||
                            (info.kind == AlertKind::UpdateAvailable && s.alerts.notifyUpdateAvailable);
        // An info that is unwanted or muted is lost, since the queue is emptied below; unlike an
        // outage it is not told once the mute ends.
        if (!wanted || retired(info.deviceId) || muted(info.deviceId, now, s)) continue;
        Notice n = noticeFor(info.kind, true, info.deviceId, facts);
        n.startsAt = info.time;
        switch (info.kind) {
            case AlertKind::Discovered:
                n.summary = "New device found: " + n.name;
                n.description = "Found at " + info.detail + ".";
                break;
            case AlertKind::AddressChanged:
                n.summary = n.name + " changed its address";
                n.description = info.detail;
                break;
            default:
                n.summary = "Update available for " + n.name;
                n.description = "Firmware " + info.detail + " is available.";
                break;
        }
        batch.notices.push_back(std::move(n));
    }
    // Released, not only emptied: the discoveries of a whole site at its
    // first start would otherwise keep their room for good.
    std::vector<Info>().swap(infos_);
    // Infos do not count as a change: they have no recovery and are not part of firing.
    if (changed) ++firingVersion_;
    return batch;
}

// Reads the state without changing it, so it can be repeated for each re-send. Names and addresses
// come from the facts passed in, not from those at the first sending.
Batch AlertRules::firingBatch(const Facts& facts) const {
    Batch batch;
    for (const FiringAlert& f : firing()) {
        // The site alert has no device id to look up, so it bypasses noticeFor.
        Notice n = f.kind == AlertKind::SiteUnreachable ? Notice{} : noticeFor(f.kind, true, f.deviceId, facts);
        n.kind = f.kind;
        n.startsAt = f.startsAt;
        switch (f.kind) {
            case AlertKind::SiteUnreachable: n.summary = "Site unreachable"; break;
            case AlertKind::Flapping: n.summary = n.name + " is flapping"; break;
            default: n.summary = n.name + " is offline"; break;
        }
        n.description = "Still firing since " + history::formatUtc(f.startsAt) + ".";
        batch.notices.push_back(std::move(n));
    }
    return batch;
}

// The site comes first, then the devices in order of id. A device can appear twice, once offline
// and once flapping; outages covered by the site alert or held back by a mute are not listed, as
// nothing was sent for them.
std::vector<FiringAlert> AlertRules::firing() const {
    std::vector<FiringAlert> out;
    if (siteDown_) out.push_back({AlertKind::SiteUnreachable, "", siteDownSince_});
    for (const auto& [id, d] : devices_) {
        if (d.offlineSent) out.push_back({AlertKind::Offline, id, d.offlineSentStart});
        if (d.flappingSent) out.push_back({AlertKind::Flapping, id, d.flappingSince});
    }
    return out;
}

}  // namespace tamrix::alerts
