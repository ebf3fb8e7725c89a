#pragma once
// The in-memory inventory of every device ever found, keyed by device id and
// guarded by one reader/writer lock, and its file db.json in the working
// directory (read once at start, written once at orderly shutdown).
#include <cstdint>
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
// The same records with their free-form objects left null, for walks that
// need only a record's own fields (far cheaper than decoding every object).
std::vector<Device> DbDeviceAllWithoutObjects();
std::optional<Device> DbDeviceFirst(std::string_view id);
MaybeError DbDeviceUpsert(const Device& device);
MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting);

// A number that changes whenever the table changes.
std::uint64_t DbDeviceVersion();
// Appends the compact JSON array of every record, in the store's order (what
// a Writer makes of DbDeviceAll's list), to out and returns the table's
// version it shows.
std::uint64_t DbAppendDeviceListJson(std::string& out);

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
