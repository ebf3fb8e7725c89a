#pragma once
// The site's part of the metrics page: what is known of each device (its
// state, when it was last seen, what it is, whether an update is offered)
// and the readings of its status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/timestamp.hpp"
#include "history/device_state.hpp"
#include "inventory/device.hpp"
#include "metrics/readings.hpp"

namespace tamrix::metrics {

struct DeviceFacts {
    std::string id;
    std::string name;
    std::string model;
    std::string app;
    std::int64_t generation = 0;
    std::string firmware;
    std::string address;
    bool online = false;
    // Retired by the operator: counted apart, without an up series.
    bool retired = false;
    std::optional<double> lastSeenSeconds;  // updated_at; none when never updated
    bool updateAvailable = false;
    std::vector<Reading> readings;
};

class DeviceSamples;

// The facts of one record. `state` is the history's last known state of the
// device, when the site keeps a history and it has seen the device: its
// online decision is used, and what it learned stands in for a status or
// configuration the last refresh could not fetch. Without it a device is
// online while its updated_at is at most 150 s before `now`.
DeviceFacts factsOf(const Device& device, const history::DeviceState* state, Timestamp now);

// Whether factsOf finds the device online; needs only the record's own
// fields (its objects may be left null).
bool onlineOf(const Device& device, const history::DeviceState* state, Timestamp now);

// When the 150 s rule turns an online device offline: the first millisecond
// after its updated_at plus 150 s (none for a record never updated).
std::optional<std::int64_t> offlineAtMillis(const Device& device);

// Appends the device families: each family's HELP and TYPE lines, then the
// devices' lines of it in the order given. A reading family that none of
// the devices reports is left out.
void writeDeviceMetrics(std::string& out, const std::vector<const DeviceSamples*>& devices);
// The pieces writeDeviceMetrics joins, for a page built in parts: the
// devices-by-state family, whether per-device family `i` is shown, and its
// HELP and TYPE lines.
void writeDeviceCounts(std::string& out, const std::vector<const DeviceSamples*>& devices);
bool deviceFamilyShown(std::size_t i, const std::vector<const DeviceSamples*>& devices);
void writeDeviceFamilyHead(std::string& out, std::size_t i);

}  // namespace tamrix::metrics
