/*
 * Turns inventory records, and what the history last knew of each device, into the device part of
 * the metrics page. factsOf gathers one device's facts, DeviceSamples encodes them as text, and
 * the write functions count the devices and join the kept text family by family. Nothing here
 * holds state: output is appended to the caller's string, and the time is passed in.
 */
#include "metrics/device_metrics.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "history/event.hpp"
#include "history/reported_fields.hpp"
#include "history/tracker.hpp"
#include "metrics/device_samples.hpp"

namespace tamrix::metrics {
namespace {

using Type = ExpositionWriter::Type;

// Follows the keys one object at a time. The result points into root, so it is valid only while
// that object lives; the final value's type is left to the caller.
const json::Value* readPath(const json::SharedObject& root, std::initializer_list<std::string_view> path) {
    if (!root) return nullptr;
    const json::Value* v = root.get();
    for (std::string_view key : path) {
        if (!v->is_object()) return nullptr;
        const auto it = v->find(key);
        if (it == v->end()) return nullptr;
        v = &*it;
    }
    return v;
}

std::string textAt(const json::SharedObject& root, std::initializer_list<std::string_view> path) {
    const json::Value* v = readPath(root, path);
    return v && v->is_string() ? history::boundedText(v->get_ref<const std::string&>()) : std::string();
}

// The address the web UI shows: the station address the status reports,
// else the one configured, else where the scan found the device.
std::string addressOf(const Device& d) {
    // An empty text moves on to the next source, so a null object, a missing key and a non-string
    // value are all handled alike.
    std::string a = textAt(d.TamrixStatus, {"wifi", "sta_ip"});
    if (a.empty()) a = textAt(d.TamrixSetting, {"wifi", "sta", "ip"});
    if (a.empty()) a = history::boundedText(d.ScanIp);
    return a;
}

}  // namespace

std::optional<std::int64_t> offlineAtMillis(const Device& device) {
    if (device.UpdatedAt.isZero()) return std::nullopt;
    // Online while at most 150 s old: offline from the next millisecond on.
    return history::toMillis(device.UpdatedAt) + history::kOnlineWindowMs + 1;
}

// The history's decision wins even when the record's own time disagrees. SiteMetrics calls this on
// records without their objects to find stale lines, so it must depend on nothing that such a
// record lacks.
bool onlineOf(const Device& d, const history::DeviceState* state, Timestamp now) {
    if (state) return state->online;
    const auto offlineAt = offlineAtMillis(d);
    // With an update at 1,000,000 ms the limit is 1,150,001: still online at 1,150,000, offline
    // one millisecond later. A record never updated has no limit and is offline.
    return offlineAt && history::toMillis(now) < *offlineAt;
}

DeviceFacts factsOf(const Device& d, const history::DeviceState* state, Timestamp now) {
    DeviceFacts f;
    f.id = d.Id;
    f.model = history::boundedText(d.Model);
    f.app = history::boundedText(d.App);
    f.generation = d.Gen;
    f.address = addressOf(d);
    // The history's time replaces this one only when more than 1 ms later: against 100.0004 s,
    // 100.001 s changes nothing and 100.002 s wins. SiteMetrics::stateChangesLines applies a
    // matching margin, so change both together.
    if (!d.UpdatedAt.isZero())
        f.lastSeenSeconds = static_cast<double>(d.UpdatedAt.unixSeconds) + static_cast<double>(d.UpdatedAt.nanos) / 1e9;
    // After a kill db.json can be older than the history, which saw later
    // answers: the later of the two is the last answer every view shows.
    if (state && state->lastSeen != 0 && (!f.lastSeenSeconds || static_cast<double>(state->lastSeen) / 1000.0 >
                                                                     *f.lastSeenSeconds + 0.001))
        f.lastSeenSeconds = static_cast<double>(state->lastSeen) / 1000.0;

    f.online = onlineOf(d, state, now);
    f.retired = state && state->retired;

    // One source supplies both firmware and update: a status without a firmware leaves it empty
    // instead of borrowing the history's. Readings come from the record's status alone, so a
    // device known only through the history has none.
    if (d.TamrixStatus) {
        const history::ReportedStatus reported = history::readReportedStatus(*d.TamrixStatus);
        f.firmware = reported.firmware;
        f.updateAvailable = !reported.updateVersion.empty();
        f.readings = readingsOf(*d.TamrixStatus);
    } else if (state && state->statusKnown) {
        f.firmware = state->firmware;
        f.updateAvailable = !state->updateVersion.empty();
    }
    if (d.TamrixSetting) f.name = history::readConfiguredName(*d.TamrixSetting);
    else if (state && state->settingKnown) f.name = state->name;
    return f;
}

void writeDeviceCounts(std::string& out, const std::vector<const DeviceSamples*>& devices) {
    ExpositionWriter w(out);
    std::size_t online = 0, retired = 0;
    for (const DeviceSamples* d : devices) {
        // Retired is tested first, so each device falls in one state and the subtraction below
        // holds: of 10 devices, 2 retired and 5 online leave 3 offline.
        if (d->retired()) ++retired;
        else if (d->online()) ++online;
    }
    w.family("tamrix_devices", Type::Gauge,
             "Devices of the inventory by state (online: answered within the last 150 s; retired: gone for good, "
             "as the operator said).");
    w.sample({{"state", "online"}}, static_cast<double>(online));
    w.sample({{"state", "offline"}}, static_cast<double>(devices.size() - online - retired));
    w.sample({{"state", "retired"}}, static_cast<double>(retired));
}

bool deviceFamilyShown(std::size_t i, const std::vector<const DeviceSamples*>& devices) {
    // A reading family appears only when some device reports it.
    return i < kFirstReadingFamily ||
           std::any_of(devices.begin(), devices.end(), [i](const DeviceSamples* d) { return !d->family(i).empty(); });
}

void writeDeviceFamilyHead(std::string& out, std::size_t i) {
    ExpositionWriter w(out);
    const QuantityFamily& family = deviceFamily(i);
    w.family(family.name, family.type, family.help);
}

// Families form the outer loop because the format wants each family's samples together.
// SiteMetrics::gzipDevicePartLocked joins the same pieces in this order; a change here must be
// made there too, or the two pages differ.
void writeDeviceMetrics(std::string& out, const std::vector<const DeviceSamples*>& devices) {
    writeDeviceCounts(out, devices);
    for (std::size_t i = 0; i < kDeviceFamilyCount; ++i) {
        if (!deviceFamilyShown(i, devices)) continue;
        writeDeviceFamilyHead(out, i);
        for (const DeviceSamples* d : devices) out += d->family(i);
    }
}

}  // namespace tamrix::metrics
