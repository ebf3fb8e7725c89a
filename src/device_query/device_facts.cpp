#include "device_query/device_facts.hpp"

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "device_query/text_order.hpp"

namespace tamrix::device_query {
namespace {

const json::Value* readPath(const json::SharedObject& root, std::initializer_list<std::string_view> path) {
    const json::Value* cur = root.get();
    for (std::string_view key : path) {
        if (!cur || !cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

std::string text(const json::Value* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// The browser's truthiness, for flags a device may send in any type.
bool truthy(const json::Value* v) {
    if (!v) return false;
    switch (v->type()) {
    case json::Value::value_t::boolean: return v->get<bool>();
    case json::Value::value_t::string: return !v->get_ref<const std::string&>().empty();
    case json::Value::value_t::number_float: {
        const double x = v->get<double>();
        return x != 0 && !std::isnan(x);
    }
    case json::Value::value_t::number_integer: return v->get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned: return v->get<std::uint64_t>() != 0;
    case json::Value::value_t::object:
    case json::Value::value_t::array:
    case json::Value::value_t::binary: return true;
    default: return false;
    }
}

// 0002-01-01T00:00:00Z: anything before it is the "never" time of year 1.
constexpr std::int64_t kYearTwoMs = -62'104'060'800'000;

}  // namespace

std::string deviceName(const Device& d) {
    return std::string(trim(text(readPath(d.TamrixSetting, {"sys", "device", "name"}))));
}

std::string cardTitle(const Device& d) {
    std::string name = deviceName(d);
    if (!name.empty()) return name;
    if (!d.App.empty()) return d.App;
    if (!d.Model.empty()) return d.Model;
    return d.Id;
}

std::string deviceAddress(const Device& d) {
    for (std::string s : {text(readPath(d.TamrixStatus, {"eth", "ip"})), text(readPath(d.TamrixStatus, {"wifi", "sta_ip"})),
                          text(readPath(d.TamrixSetting, {"wifi", "sta", "ip"}))})
        if (!s.empty()) return s;
    return d.ScanIp;
}

std::string firmwareVersion(const Device& d) {
    std::string id = text(readPath(d.TamrixStatus, {"sys", "fw_id"}));
    if (id.empty()) id = text(readPath(d.TamrixStatus, {"fw_id"}));
    const auto slash = id.find('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

std::string updateVersion(const Device& d) {
    std::string v = text(readPath(d.TamrixStatus, {"sys", "available_updates", "stable", "version"}));
    if (v.empty()) v = text(readPath(d.TamrixStatus, {"sys", "available_updates", "beta", "version"}));
    return v;
}

std::string macAddress(const Device& d) { return text(readPath(d.TamrixStatus, {"sys", "mac"})); }

bool restartRequired(const Device& d) { return truthy(readPath(d.TamrixStatus, {"sys", "restart_required"})); }

bool passwordNeeded(const Device& d) { return d.AuthEnabled && !d.TamrixStatus; }

bool hasWeakSignal(const Device& d) {
    if (!text(readPath(d.TamrixStatus, {"eth", "ip"})).empty()) return false;
    const std::string ip = text(readPath(d.TamrixStatus, {"wifi", "sta_ip"}));
    const std::string state = text(readPath(d.TamrixStatus, {"wifi", "status"}));
    if (ip.empty() || state == "disconnected") return false;
    const json::Value* rssi = readPath(d.TamrixStatus, {"wifi", "rssi"});
    if (!rssi || !rssi->is_number()) return false;
    const double v = rssi->get<double>();
    return std::isfinite(v) && v < -80;
}

std::optional<std::int64_t> lastSeenMs(const Device& d) {
    const std::int64_t ms = d.UpdatedAt.unixSeconds * 1000 + d.UpdatedAt.nanos / 1'000'000;
    if (ms < kYearTwoMs) return std::nullopt;
    return ms;
}

bool onlineByRule(const Device& d, std::int64_t nowMs) {
    const auto seen = lastSeenMs(d);
    return seen && nowMs - *seen <= kOnlineWindowMs;
}

}  // namespace tamrix::device_query
