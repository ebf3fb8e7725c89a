#pragma once
// The metrics page of a site. The devices' part is built once per state of
// the inventory and the history (and again when the 150 s online rule turns
// a device offline) and shared by the scrapes until then; the program's
// small part is read afresh for each scrape.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "history/history.hpp"
#include "inventory/inventory.hpp"
#include "metrics/http_requests.hpp"

namespace tamrix::metrics {

class SiteMetrics {
public:
    // `history` may be null (a site without one).
    SiteMetrics(const Inventory& inventory, const history::History* history, const lanTamrixScanner& scanner,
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
};

}  // namespace tamrix::metrics
