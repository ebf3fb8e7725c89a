/*
 * Turns one device record into single values: its name, title, address, versions, flags and last
 * contact. The overloads that take RecordFacts use facts already read, while those that take only
 * the Device read its status or setting object again on each call. Code that needs several values
 * of one device can call recordFactsOf once and pass the result on.
 */
#include "device_query/device_facts.hpp"

#include "device_query/text_order.hpp"

namespace tamrix::device_query {
namespace {

// 0002-01-01T00:00:00Z: anything before it is the "never" time of year 1.
constexpr std::int64_t kYearTwoMs = -62'104'060'800'000;

}  // namespace

RecordFacts recordFactsOf(const Device& d) { return {readStatusFacts(d.TamrixStatus), readSettingFacts(d.TamrixSetting)}; }

std::string deviceName(const RecordFacts& f) { return std::string(trim(f.setting.name)); }
std::string deviceName(const Device& d) { return std::string(trim(readSettingFacts(d.TamrixSetting).name)); }

std::string cardTitle(const Device& d, const RecordFacts& f) {
    std::string name = deviceName(f);
    if (!name.empty()) return name;
    if (!d.App.empty()) return d.App;
    if (!d.Model.empty()) return d.Model;
    return d.Id;
}
std::string cardTitle(const Device& d) { return cardTitle(d, recordFactsOf(d)); }

// Returns a reference into `d` or `f`, so both must outlive its use. The overload below returns a
// copy because its facts are a temporary.
const std::string& deviceAddress(const Device& d, const RecordFacts& f) {
    if (!f.status.ip.empty()) return f.status.ip;
    if (!f.setting.ip.empty()) return f.setting.ip;
    return d.ScanIp;
}
std::string deviceAddress(const Device& d) { return deviceAddress(d, recordFactsOf(d)); }

std::string firmwareVersion(const Device& d) { return readStatusFacts(d.TamrixStatus).firmware; }
std::string updateVersion(const Device& d) { return readStatusFacts(d.TamrixStatus).update; }
std::string macAddress(const Device& d) { return readStatusFacts(d.TamrixStatus).mac; }
bool restartRequired(const Device& d) { return readStatusFacts(d.TamrixStatus).restartRequired; }

bool passwordNeeded(const Device& d, const RecordFacts& f) { return d.AuthEnabled && !f.status.present; }
bool passwordNeeded(const Device& d) { return d.AuthEnabled && !d.TamrixStatus; }

bool hasWeakSignal(const Device& d) { return readStatusFacts(d.TamrixStatus).weakSignal; }

std::optional<std::int64_t> lastSeenMs(const Device& d) {
    const std::int64_t ms = d.UpdatedAt.unixSeconds * 1000 + d.UpdatedAt.nanos / 1'000'000;
    if (ms < kYearTwoMs) return std::nullopt;
    return ms;
}

bool onlineByRule(const Device& d, std::int64_t nowMs) {
    const auto seen = lastSeenMs(d);
    // An age of exactly 150000 ms is still online and 150001 is not; a time ahead of nowMs gives a
    // negative age and counts as online.
    return seen && nowMs - *seen <= kOnlineWindowMs;
}

}  // namespace tamrix::device_query
