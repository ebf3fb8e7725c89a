#pragma once
// Refresh of known devices: asks the device at an address for its status and
// configuration and stores them under the id that device reports. Every
// refresh is a job of the device query client: a run over the whole fleet
// holds no thread per device, and at most the client's window of refreshes
// (each about one socket) is in flight.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "discovery/identity_guard.hpp"
#include "discovery/offline_log.hpp"
#include "inventory/inventory.hpp"
#include "json/json.hpp"
#include "rpc/device_query_client.hpp"

namespace tamrix {

struct DeviceRefresh {
    json::SharedObject status;  // null when the query failed
    json::SharedObject config;  // null when the query failed
    bool infoOk = false;        // the device answered the information query
    std::string reportedId;     // the device id it reported (empty unless infoOk)
};

class DeviceRefresher {
public:
    // `runEnded` is called (on a loop thread) each time the last refresh
    // queued by the job ends.
    // With a guard, addresses it skips today are not refreshed.
    DeviceRefresher(Inventory& inventory, DeviceQueryClient& client, std::function<void()> runEnded = {},
                    IdentityGuard* guard = nullptr);
    DeviceRefresher(const DeviceRefresher&) = delete;
    DeviceRefresher& operator=(const DeviceRefresher&) = delete;

    // Queries information, status and configuration at ip and updates the
    // record of the device id reported there. Never fails; problems are
    // logged (a device that does not answer once an hour, see OfflineLog).
    // To be awaited inside a device query job.
    boost::asio::awaitable<DeviceRefresh> refresh(DeviceQueryClient& client, std::string ip);

    // The same, waiting for it (never on one of the client's threads).
    DeviceRefresh fetchUpdateDeviceStatusAndConfig(const std::string& ip);

    // Body of the "device-status-update" job: queues every known device's
    // refresh and returns without waiting for them.
    void cronTaskDeviceStatusUpdate();

    // Refreshes queued by the job so far, and those not yet ended.
    std::uint64_t tasksStarted() const;
    std::uint64_t tasksRunning() const;
    // Device queries of refreshes that failed (the job's and the detail
    // route's), since start.
    std::uint64_t failedQueries() const noexcept { return failedQueries_.load(); }
    // How long the last run of the job took, from its start until its last
    // refresh ended; none before the first run has ended.
    std::optional<std::chrono::nanoseconds> lastRunDuration() const;

    // Returns once no queued refresh is left (ended, or dropped by a stop of
    // the client) and the end of the run they made has been reported
    // (`runEnded` has returned).
    void waitIdle();

private:
    struct Pending;
    boost::asio::awaitable<void> refreshOnce(DeviceQueryClient& c, std::string ip, std::shared_ptr<Pending> pending);
    void taskEnded();

    Inventory& inventory_;
    DeviceQueryClient& client_;
    std::function<void()> runEnded_;
    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::uint64_t started_ = 0;
    std::uint64_t running_ = 0;
    int reporting_ = 0;  // runs whose end is being reported
    std::chrono::steady_clock::time_point runStarted_;    // guarded by mu_
    std::optional<std::chrono::nanoseconds> lastRun_;     // guarded by mu_
    std::atomic<std::uint64_t> failedQueries_{0};
    OfflineLog offlineLog_;
    IdentityGuard* guard_ = nullptr;
};

}  // namespace tamrix
