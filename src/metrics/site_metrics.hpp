#pragma once
// The metrics page of a site. The devices' part is joined from each device's
// sample lines, which are encoded once and kept until the device changes
// (the inventory says which changed), its history state changes, or the
// 150 s online rule turns it offline; the joined part is shared by the
// scrapes until then. The program's small part is read afresh for each scrape.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "history/history.hpp"
#include "inventory/inventory.hpp"
#include "metrics/device_samples.hpp"
#include "metrics/http_requests.hpp"

namespace tamrix::metrics {

class SiteMetrics {
public:
    // `history` may be null (a site without one). Subscribes to the
    // inventory's changes for as long as it lives.
    SiteMetrics(Inventory& inventory, const history::History* history, const lanTamrixScanner& scanner,
                const DeviceRefresher& refresher);
    SiteMetrics(const SiteMetrics&) = delete;
    SiteMetrics& operator=(const SiteMetrics&) = delete;

    // Where the HTTP servers count the requests they answer.
    HttpRequestCounts& httpRequests() noexcept { return requests_; }

    // The whole page in the text exposition format.
    std::string page();
    // The devices' part alone, as it is shared between scrapes.
    std::shared_ptr<const std::string> devicePart();

private:
    // One device's lines and what they were made from.
    struct KeptDevice {
        DeviceSamples samples;
        std::optional<history::DeviceState> state;
        std::uint64_t seenInBuild = 0;
    };

    void noteChange(const InventoryChange& change);

    const Inventory& inventory_;
    const history::History* history_;
    const lanTamrixScanner& scanner_;
    const DeviceRefresher& refresher_;
    HttpRequestCounts requests_;

    std::mutex mu_;  // held while rebuilding, so concurrent scrapes wait for one build
    std::shared_ptr<const std::string> devices_;
    std::uint64_t inventoryVersion_ = 0;
    std::uint64_t historyVersion_ = 0;
    // When the 150 s rule next turns a device offline (milliseconds since 1970).
    std::optional<std::int64_t> validUntilMs_;
    std::unordered_map<std::string, KeptDevice> kept_;  // by device id
    std::uint64_t builds_ = 0;

    std::mutex changedMu_;  // taken by the inventory's writers: held only briefly
    std::unordered_set<std::string> changed_;  // ids changed since the last build took them
    // Declared last: ended before the members above are destroyed.
    InventoryChanges::Subscription subscription_;
};

}  // namespace tamrix::metrics
