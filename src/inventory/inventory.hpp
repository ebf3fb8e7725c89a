#pragma once
// The in-memory inventory of every device ever found, keyed by device id and
// guarded by one reader/writer lock, and its file db.json in the working
// directory (read once at start, written once at orderly shutdown).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "inventory/device.hpp"

namespace tamrix {

void DbLoad();
void DbUnload();
std::vector<Device> DbDeviceAll();
std::optional<Device> DbDeviceFirst(std::string_view id);
MaybeError DbDeviceUpsert(const Device& device);
MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting);

// The db.json layout: four-space indented object of records, ids sorted. Fails
// when a value has no faithful JSON form (a timestamp year beyond 9999).
Result<std::string> encodeInventoryFile(const std::vector<std::pair<std::string, Device>>& sortedEntries);

namespace inventory_testing {
// Path of the inventory file ("db.json" unless a test changes it) and a way
// for tests to start from an empty table.
void setFilePath(std::string path);
void clear();
}  // namespace inventory_testing

}  // namespace tamrix
