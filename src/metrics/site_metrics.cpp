#include "metrics/site_metrics.hpp"

#include <algorithm>
#include <vector>

#include "history/event.hpp"
#include "metrics/device_metrics.hpp"
#include "metrics/program_metrics.hpp"
#include "platform/process_figures.hpp"

namespace tamrix::metrics {

SiteMetrics::SiteMetrics(const Inventory& inventory, const history::History* history,
                         const lanTamrixScanner& scanner, const DeviceRefresher& refresher)
    : inventory_(inventory), history_(history), scanner_(scanner), refresher_(refresher) {}

std::shared_ptr<const std::string> SiteMetrics::devicePart() {
    const Timestamp now = Timestamp::now();
    const history::Millis nowMs = history::toMillis(now);
    std::lock_guard lock(mu_);
    const std::uint64_t inventoryVersion = inventory_.DbDeviceVersion();
    const std::uint64_t historyVersion = history_ ? history_->statesVersion() : 0;
    if (devices_ && inventoryVersion == inventoryVersion_ && historyVersion == historyVersion_ &&
        (!validUntilMs_ || nowMs < *validUntilMs_))
        return devices_;

    const std::vector<Device> records = inventory_.DbDeviceAll();
    const auto states = history_ ? history_->states() : std::map<std::string, history::DeviceState, std::less<>>{};
    std::optional<std::int64_t> validUntil;
    std::vector<DeviceFacts> facts;
    facts.reserve(records.size());
    for (const Device& d : records) {
        const auto state = states.find(d.Id);
        const history::DeviceState* known = state == states.end() ? nullptr : &state->second;
        facts.push_back(factsOf(d, known, now));
        // A device judged by the 150 s rule changes state with time alone.
        if (!known && facts.back().online) {
            const auto offlineAt = offlineAtMillis(d);
            if (offlineAt) validUntil = validUntil ? std::min(*validUntil, *offlineAt) : *offlineAt;
        }
    }
    auto body = std::make_shared<std::string>();
    body->reserve(records.size() * 1024);
    writeDeviceMetrics(*body, facts);

    devices_ = std::move(body);
    inventoryVersion_ = inventoryVersion;
    historyVersion_ = historyVersion;
    validUntilMs_ = validUntil;
    return devices_;
}

std::string SiteMetrics::page() {
    const auto devices = devicePart();
    std::string out;
    out.reserve(devices->size() + 4096);
    out += *devices;
    writeProgramMetrics(out, scanner_, refresher_, requests_, platform::readProcessFigures());
    return out;
}

}  // namespace tamrix::metrics
