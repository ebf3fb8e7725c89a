#include "metrics/site_metrics.hpp"

#include <algorithm>
#include <vector>

#include "history/event.hpp"
#include "metrics/device_metrics.hpp"
#include "metrics/program_metrics.hpp"
#include "platform/process_figures.hpp"

namespace tamrix::metrics {

SiteMetrics::SiteMetrics(Inventory& inventory, const history::History* history, const lanTamrixScanner& scanner,
                         const DeviceRefresher& refresher)
    : inventory_(inventory), history_(history), scanner_(scanner), refresher_(refresher) {
    subscription_ = inventory.changes().subscribe([this](const InventoryChange& change) { noteChange(change); });
}

void SiteMetrics::noteChange(const InventoryChange& change) {
    std::lock_guard lock(changedMu_);
    changed_.insert(change.after.Id);
}

std::shared_ptr<const std::string> SiteMetrics::devicePart() {
    const Timestamp now = Timestamp::now();
    const history::Millis nowMs = history::toMillis(now);
    std::lock_guard lock(mu_);
    // Taken before the table is read: a change published from here on is
    // seen by the next build.
    std::unordered_set<std::string> changed;
    {
        std::lock_guard changedLock(changedMu_);
        changed.swap(changed_);
    }
    const std::uint64_t inventoryVersion = inventory_.DbDeviceVersion();
    const std::uint64_t historyVersion = history_ ? history_->statesVersion() : 0;
    if (devices_ && changed.empty() && inventoryVersion == inventoryVersion_ && historyVersion == historyVersion_ &&
        (!validUntilMs_ || nowMs < *validUntilMs_))
        return devices_;

    // The records' own fields only, in the table's order: the page lists the
    // devices in that order, and only the devices whose lines are out of
    // date are read whole.
    const std::vector<Device> records = inventory_.DbDeviceAllWithoutObjects();
    const auto states = history_ ? history_->states() : std::map<std::string, history::DeviceState, std::less<>>{};
    const std::uint64_t build = ++builds_;
    std::optional<std::int64_t> validUntil;
    std::vector<const DeviceSamples*> samples;
    samples.reserve(records.size());
    std::size_t bytes = 0;
    for (const Device& record : records) {
        const auto state = states.find(record.Id);
        const history::DeviceState* known = state == states.end() ? nullptr : &state->second;
        const bool online = onlineOf(record, known, now);
        // A device judged by the 150 s rule changes state with time alone.
        if (!known && online) {
            const auto offlineAt = offlineAtMillis(record);
            if (offlineAt) validUntil = validUntil ? std::min(*validUntil, *offlineAt) : *offlineAt;
        }

        auto [it, added] = kept_.try_emplace(record.Id);
        KeptDevice& kept = it->second;
        const bool stateSame = known ? kept.state && *kept.state == *known : !kept.state;
        if (added || changed.contains(record.Id) || !stateSame || kept.samples.online() != online) {
            const std::optional<Device> whole = inventory_.DbDeviceFirst(record.Id);
            if (!whole) {  // gone since the walk
                kept_.erase(it);
                continue;
            }
            kept.samples = DeviceSamples(factsOf(*whole, known, now));
            kept.state = known ? std::optional(*known) : std::nullopt;
        }
        kept.seenInBuild = build;
        samples.push_back(&kept.samples);
        for (std::size_t i = 0; i < kDeviceFamilyCount; ++i) bytes += kept.samples.family(i).size();
    }
    // Records are never removed from the table today; if one were, its lines go too.
    if (kept_.size() > records.size()) std::erase_if(kept_, [build](const auto& e) { return e.second.seenInBuild != build; });

    auto body = std::make_shared<std::string>();
    body->reserve(bytes + 8192);
    writeDeviceMetrics(*body, samples);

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
