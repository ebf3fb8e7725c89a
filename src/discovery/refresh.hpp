#pragma once
// Refresh of known devices: asks the device at an address for its status and
// configuration and stores them under the id that device reports.
#include <cstdint>
#include <string>

#include "json/json.hpp"

namespace tamrix {

struct DeviceRefresh {
    json::SharedObject status;  // null when the query failed
    json::SharedObject config;  // null when the query failed
    bool infoOk = false;        // the device answered the information query
    std::string reportedId;     // the device id it reported (empty unless infoOk)
};

// Queries information, status and configuration at ip and updates the record
// of the device id reported there. Never fails; problems are logged.
DeviceRefresh fetchUpdateDeviceStatusAndConfig(const std::string& ip);

// Body of the "device-status-update" job: one detached refresh thread per
// known device; returns without waiting for them.
void cronTaskDeviceStatusUpdate();

namespace refresh_testing {
// Refresh threads started so far, and those not yet ended.
std::uint64_t tasksStarted();
std::uint64_t tasksRunning();
}  // namespace refresh_testing

}  // namespace tamrix
