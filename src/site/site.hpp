#pragma once
// The one owner of the program's parts: the device query client (one event
// loop for every device query), the inventory, the scheduler with its two
// jobs, the LAN scanner, the device refresh and the metrics page of them.
// The entry point makes one and hands it to the routes; tests make their
// own, each with its own files and networks. Nothing of it outlives the object.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "alerts/engine.hpp"
#include "common/timestamp.hpp"
#include "discovery/identity_guard.hpp"
#include "control/device_commands.hpp"
#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "history/history.hpp"
#include "inventory/inventory.hpp"
#include "live/live_hub.hpp"
#include "metrics/site_metrics.hpp"
#include "rpc/device_query_client.hpp"
#include "report/report.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/periodic_save.hpp"
#include "storage/storage_status.hpp"
#include "settings/settings_store.hpp"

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
        // The history's file ("site.sqlite" beside the inventory's file when
        // unset); false: no history at all.
        bool history = true;
        std::optional<std::filesystem::path> historyFile;
        // The time the history's online rule is applied at (unset: the
        // system clock), and how often it is applied besides after each
        // refresh run; tests move the one and shorten the other.
        std::function<Timestamp()> historyClock;
        std::chrono::milliseconds historyTick{std::chrono::seconds(15)};
        // The inventory's file is also written while the program runs
        // (false: only at the orderly stop).
        bool periodicSave = true;
        storage::PeriodicSaveOptions save;
        // The alerts' periods, retry delays, timeout and clock (tests
        // shorten them).
        alerts::EngineOptions alerts;
    };

    Site();
    explicit Site(Options options);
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
    // Threads for route work that blocks for long (a scan, an upload).
    boost::asio::thread_pool& blockingWork() noexcept { return blockingWork_; }
    // Null when the options left the history out.
    history::History* siteHistory() noexcept { return history_ ? &*history_ : nullptr; }
    const ReportEndpoint& reportEndpoint() const noexcept { return report_; }
    // Commands to the devices' components.
    control::DeviceCommands& deviceCommands() noexcept { return *commands_; }
    // The metrics page of the parts above.
    metrics::SiteMetrics& metrics() noexcept { return *metrics_; }
    // Whether changes reach the disk (the page's banner).
    storage::StorageStatus& storage() noexcept { return storage_; }
    // What the pages' live streams send.
    live::LiveHub& live() noexcept { return *live_; }
    // The operator's settings (in site.sqlite, or in memory without a history).
    settings::SettingsStore& settings() noexcept { return *settings_; }
    // The alerts, fed by the history's events.
    alerts::AlertEngine& alerts() noexcept { return *alerts_; }

    // Starts the first LAN scan on a task of its own (the scheduler's scan
    // job first runs one interval later).
    void startFirstScan();
    // Starts the scheduler's jobs, the history's online check every 15 s
    // (it also runs after each refresh run) and the periodic save.
    void CronStart();
    // The way out: a scan in progress starts no new probe, the scheduler
    // stops once the runs in progress have ended, and the first scan's task
    // ends. Safe to call more than once.
    void CronStop();

    // When the scheduler's next scan is due; none before CronStart.
    std::optional<std::chrono::system_clock::time_point> nextScanAt() const;

private:
    // Declared first: everything below queues work on it, and it is stopped
    // (its jobs ended) before anything else is destroyed.
    DeviceQueryClient client_;
    Inventory inventory_;
    storage::StorageStatus storage_;
    // Told by discovery; tells the history of id conflicts.
    IdentityGuard identity_;
    // Subscribed to the inventory's changes; saves once started.
    std::optional<storage::PeriodicSave> periodicSave_;
    // Subscribed to the inventory's changes before anything can change it.
    std::optional<history::History> history_;
    DeviceRefresher refresher_;
    lanTamrixScanner scanner_;
    cronEngine cron_;
    ReportEndpoint report_;
    // Made once the history is (it records the commands).
    std::optional<control::DeviceCommands> commands_;
    // Made once the history is (it reads the history's states).
    std::optional<metrics::SiteMetrics> metrics_;
    // Its work runs on the device query loop: stopped before the loop is.
    std::optional<live::LiveHub> live_;
    // Made once the history has brought the file's schema up to date.
    std::optional<settings::SettingsStore> settings_;
    std::optional<alerts::AlertEngine> alerts_;
    boost::asio::thread_pool blockingWork_{2};
    std::thread firstScan_;

    void refreshRunEnded();
    void useDevicePasswords();
    void watchScansForHistory();
    void evaluateHistory();
    void runHistoryTicker();
    std::function<Timestamp()> historyClock_;
    std::chrono::milliseconds historyTick_;
    std::mutex tickerMu_;
    std::condition_variable tickerWake_;
    bool tickerStopping_ = false;
    std::thread historyTicker_;
    mutable std::mutex cronStartMu_;
    std::optional<std::chrono::system_clock::time_point> cronStartedAt_;  // guarded by cronStartMu_
};

}  // namespace tamrix
