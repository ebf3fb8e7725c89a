#pragma once
// The in-memory inventory of every device ever found, keyed by device id and
// guarded by one reader/writer lock, and its file db.json in the working
// directory (read once at start, written at orderly shutdown and, while the
// program runs, by the periodic save).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "inventory/changes.hpp"
#include "inventory/device.hpp"
#include "inventory/device_summary.hpp"

namespace tamrix {

// The inventory: every device ever found, keyed by device id. Owned by the
// program's one owner object; tests make their own, each with its own file.
class Inventory {
public:
    struct Options {
        std::string filePath = "db.json";
        // Loads try the quick reader for files in the saved form first; off
        // only to compare it with the full reader.
        bool quickFileScan = true;
    };

    Inventory();
    explicit Inventory(Options options);
    ~Inventory();
    Inventory(const Inventory&) = delete;
    Inventory& operator=(const Inventory&) = delete;

    const std::string& filePath() const noexcept;

    void DbLoad();
    // DbSave, logging its failure.
    void DbUnload();
    // Writes the whole table to the file (a temporary file, then a rename),
    // the same bytes at every call for the same table. Readers go on
    // meanwhile; writers wait until the file is written.
    struct SaveFailure {
        Error error;
        bool encoding = false;  // the table has no faithful JSON form; the file is untouched
    };
    std::optional<SaveFailure> DbSave() const;
    // The bytes DbSave would write now (for a backup); fails as DbSave does
    // when a record has no faithful JSON form.
    Result<std::string> DbFileText() const;
    std::vector<Device> DbDeviceAll() const;
    // Every record with the facts of its free-form objects and its compact
    // encoding, none of its objects decoded: what lists and exports read.
    // The facts are read when a record is written; those of records loaded
    // while nobody subscribed are read by the first call and kept.
    std::vector<DeviceSummary> DbDeviceSummaries() const;
    // The same records with their free-form objects left null, for walks that
    // need only a record's own fields (far cheaper than decoding every object).
    std::vector<Device> DbDeviceAllWithoutObjects() const;
    std::optional<Device> DbDeviceFirst(std::string_view id) const;
    MaybeError DbDeviceUpsert(const Device& device);
    MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting);

    // A number that changes whenever the table changes.
    std::uint64_t DbDeviceVersion() const;
    // Appends the compact JSON array of every record, in the store's order (what
    // a Writer makes of DbDeviceAll's list), to out and returns the table's
    // version it shows.
    std::uint64_t DbAppendDeviceListJson(std::string& out) const;
    // One record in the list's form (its compact encoding, shared and never
    // modified); null for an id the table does not hold.
    std::shared_ptr<const std::string> DbDeviceListRecordJson(std::string_view id) const;

    // Every change, published once it is in the table.
    InventoryChanges& changes() noexcept;

private:
    MaybeError writeFileText(const std::function<MaybeError(std::string_view)>& write, MaybeError& encodeError) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The db.json layout: four-space indented object of records, ids sorted. Fails
// when a value has no faithful JSON form (a timestamp year beyond 9999).
Result<std::string> encodeInventoryFile(const std::vector<std::pair<std::string, Device>>& sortedEntries);

}  // namespace tamrix
