#pragma once
// The devices of a page query as a file: CSV (one row per device, the columns
// a handover report needs) or JSON (the list answer's records with their
// name, status and offline time).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/device_summary.hpp"

namespace tamrix::device_export {

// A device's online state as the backend decided it.
struct Status {
    bool online = false;
    // When it went offline (UTC ms); none when online or never seen.
    std::optional<std::int64_t> offlineSince;
    // Its last answer as the history saw it, when later than the record's
    // updated_at (db.json written before a kill).
    std::optional<std::int64_t> lastSeen;
};

// A record as the inventory summarises it (inventory/device_summary.hpp):
// the export reads only its facts and its stored encoding.
struct Row {
    const DeviceSummary* record;
    Status status;
};

// The header row's column names, in order.
const std::vector<std::string>& csvColumns();

std::string writeCsv(const std::vector<Row>& rows);
std::string writeJson(const std::vector<Row>& rows);

// "tamrix-devices-2026-03-07.csv": the UTC date of `nowMs`.
std::string fileName(std::int64_t nowMs, std::string_view extension);

}  // namespace tamrix::device_export
