#pragma once
// Refresh of known devices: asks the device at an address for its status and
// configuration and stores them under the id that device reports.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "inventory/inventory.hpp"
#include "json/json.hpp"

namespace tamrix {

struct DeviceRefresh {
    json::SharedObject status;  // null when the query failed
    json::SharedObject config;  // null when the query failed
    bool infoOk = false;        // the device answered the information query
    std::string reportedId;     // the device id it reported (empty unless infoOk)
};

class DeviceRefresher {
public:
    explicit DeviceRefresher(Inventory& inventory);
    // Waits for the refresh tasks still running.
    ~DeviceRefresher();
    DeviceRefresher(const DeviceRefresher&) = delete;
    DeviceRefresher& operator=(const DeviceRefresher&) = delete;

    // Queries information, status and configuration at ip and updates the
    // record of the device id reported there. Never fails; problems are logged.
    DeviceRefresh fetchUpdateDeviceStatusAndConfig(const std::string& ip);

    // Body of the "device-status-update" job: starts every known device's
    // refresh and returns without waiting for them.
    void cronTaskDeviceStatusUpdate();

    // Refresh tasks started so far, and those not yet ended.
    std::uint64_t tasksStarted() const;
    std::uint64_t tasksRunning() const;
    // Returns once no refresh task is running.
    void waitIdle();

private:
    void taskEnded();

    Inventory& inventory_;
    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::uint64_t started_ = 0;
    std::uint64_t running_ = 0;
};

}  // namespace tamrix
