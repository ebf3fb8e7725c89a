#pragma once
// The one owner of the program's parts: the device query client (one event
// loop for every device query), the inventory, the scheduler with its two
// jobs, the LAN scanner and the device refresh. The entry point makes one
// and hands it to the routes; tests make their own, each with its own files
// and networks. Nothing of it outlives the object.
#include <memory>
#include <string>
#include <thread>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "inventory/inventory.hpp"
#include "rpc/device_query_client.hpp"
#include "report/report.hpp"
#include "scheduler/scheduler.hpp"

namespace tamrix {

class Site {
public:
    struct Options {
        Inventory::Options inventory;
        // Unset members keep their defaults: the machine's own networks and
        // the real device probe.
        lanTamrixScanner::Hooks scan;
        // Where device reports go.
        ReportEndpoint report;
        DeviceQueryClientOptions deviceQueries;
    };

    explicit Site(Options options = {});
    // Stops whatever still runs (see CronStop), then the device query client,
    // which ends the refreshes in flight; saves nothing.
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    DeviceQueryClient& deviceQueries() noexcept { return client_; }
    Inventory& inventory() noexcept { return inventory_; }
    lanTamrixScanner& LanTamrixScanner() noexcept { return scanner_; }
    DeviceRefresher& refresher() noexcept { return refresher_; }
    cronEngine& cron() noexcept { return cron_; }
    const ReportEndpoint& reportEndpoint() const noexcept { return report_; }

    // Starts the first LAN scan on a task of its own (the scheduler's scan
    // job first runs one interval later).
    void startFirstScan();
    // Starts the scheduler's jobs.
    void CronStart();
    // The way out: a scan in progress starts no new probe, the scheduler
    // stops once the runs in progress have ended, and the first scan's task
    // ends. Safe to call more than once.
    void CronStop();

private:
    // Declared first: everything below queues work on it, and it is stopped
    // (its jobs ended) before anything else is destroyed.
    DeviceQueryClient client_;
    Inventory inventory_;
    DeviceRefresher refresher_;
    lanTamrixScanner scanner_;
    cronEngine cron_;
    ReportEndpoint report_;
    std::thread firstScan_;
};

}  // namespace tamrix
