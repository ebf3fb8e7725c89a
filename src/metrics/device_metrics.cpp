#include "metrics/device_metrics.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

#include "history/event.hpp"
#include "history/reported_fields.hpp"
#include "history/tracker.hpp"

namespace tamrix::metrics {
namespace {

using Type = ExpositionWriter::Type;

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

DeviceFacts factsOf(const Device& d, const history::DeviceState* state, Timestamp now) {
    DeviceFacts f;
    f.id = d.Id;
    f.model = history::boundedText(d.Model);
    f.app = history::boundedText(d.App);
    f.generation = d.Gen;
    f.address = addressOf(d);
    if (!d.UpdatedAt.isZero())
        f.lastSeenSeconds = static_cast<double>(d.UpdatedAt.unixSeconds) + static_cast<double>(d.UpdatedAt.nanos) / 1e9;

    if (state) {
        f.online = state->online;
    } else {
        const auto offlineAt = offlineAtMillis(d);
        f.online = offlineAt && history::toMillis(now) < *offlineAt;
    }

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

void writeDeviceMetrics(std::string& out, const std::vector<DeviceFacts>& devices) {
    ExpositionWriter w(out);
    std::size_t online = 0;
    for (const auto& d : devices) online += d.online ? 1 : 0;
    w.family("tamrix_devices", Type::Gauge, "Devices of the inventory by state (online: updated within the last 150 s).");
    w.sample({{"state", "online"}}, static_cast<double>(online));
    w.sample({{"state", "offline"}}, static_cast<double>(devices.size() - online));

    w.family("tamrix_device_up", Type::Gauge, "1 while the device is online, 0 while it is offline.");
    for (const auto& d : devices) w.sample({{"device_id", d.id}}, d.online ? 1 : 0);

    w.family("tamrix_device_last_seen_timestamp_seconds", Type::Gauge,
             "When the device last answered (its record's updated_at), in seconds since 1970.");
    for (const auto& d : devices)
        if (d.lastSeenSeconds) w.sample({{"device_id", d.id}}, *d.lastSeenSeconds);

    w.family("tamrix_device_info", Type::Gauge, "What the device is; always 1.");
    for (const auto& d : devices) {
        const std::string generation = std::to_string(d.generation);
        w.sample({{"device_id", d.id}, {"name", d.name}, {"model", d.model}, {"app", d.app},
                  {"generation", generation}, {"firmware", d.firmware}, {"address", d.address}},
                 1);
    }

    w.family("tamrix_device_update_available", Type::Gauge, "1 when the device offers a firmware update, else 0.");
    for (const auto& d : devices) w.sample({{"device_id", d.id}}, d.updateAvailable ? 1 : 0);

    // The readings, family by family.
    for (std::size_t q = 0; q < kQuantityCount; ++q) {
        const QuantityFamily& family = familyOf(static_cast<Quantity>(q));
        bool begun = false;
        for (const auto& d : devices) {
            for (const Reading& r : d.readings) {
                if (static_cast<std::size_t>(r.quantity) != q) continue;
                if (!begun) w.family(family.name, family.type, family.help);
                begun = true;
                if (r.phase.empty()) w.sample({{"device_id", d.id}, {"component", r.component}}, r.value);
                else w.sample({{"device_id", d.id}, {"component", r.component}, {"phase", r.phase}}, r.value);
            }
        }
    }
}

}  // namespace tamrix::metrics
