/*
 * Turns device rows into one text held in memory, as CSV or as JSON, and names the file for it.
 * The CSV picks single fields as cells, while the JSON reuses the whole encoded record and adds
 * members to it. Rows come out in the order given, and each row's record pointer must be valid, as
 * it is followed in both forms.
 */
#include "export/device_export.hpp"

#include <cstdio>

#include "device_query/device_facts.hpp"
#include "export/csv.hpp"
#include "history/event.hpp"
#include "json/json.hpp"

namespace tamrix::device_export {
namespace {

std::string utcText(std::optional<std::int64_t> ms) { return ms ? history::formatUtc(*ms) : std::string(); }

const char* stateName(bool online) { return online ? "online" : "offline"; }

// The later of the two times: the row's own wins when the record has none or an older one, and a
// tie gives the record's. With neither, the result is empty and so is the CSV cell.
std::optional<std::int64_t> lastSeenOf(const Row& r) {
    const auto record = device_query::lastSeenMs(r.record->device);
    if (r.status.lastSeen && (!record || *r.status.lastSeen > *record)) return r.status.lastSeen;
    return record;
}

}  // namespace

// The order must match the cells writeCsv() fills in by position: a column added or moved here
// needs the same change there.
const std::vector<std::string>& csvColumns() {
    static const std::vector<std::string> columns = {
        "id",      "name",    "model",  "app",       "generation",    "firmware",
        "update available", "address", "status", "last seen", "offline since", "auth enabled",
    };
    return columns;
}

std::string writeCsv(const std::vector<Row>& rows) {
    std::string out(csv::kByteOrderMark);
    out.reserve(256 * (rows.size() + 1));
    csv::appendRecord(out, csvColumns());
    std::vector<std::string> cells;
    for (const Row& r : rows) {
        const Device& d = r.record->device;
        const RecordFacts& f = r.record->facts;
        cells = {
            d.Id,
            device_query::deviceName(f),
            d.Model,
            d.App,
            d.Gen > 0 ? std::to_string(d.Gen) : std::string(),
            f.status.firmware,
            f.status.update,
            device_query::deviceAddress(d, f),
            stateName(r.status.online),
            utcText(lastSeenOf(r)),
            utcText(r.status.offlineSince),
            d.AuthEnabled ? "true" : "false",
        };
        csv::appendRecord(out, cells);
    }
    return out;
}

std::string writeJson(const std::vector<Row>& rows) {
    std::size_t size = 2;
    for (const Row& r : rows) size += (r.record->json ? r.record->json->size() : 0) + 96;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The record as the table already holds it encoded (else written
        // here), without its closing brace: three members follow.
        std::string written;
        if (!r.record->json) {
            json::Writer w;
            writeDevice(w, r.record->device);
            written = w.take();
        }
        const std::string& record = r.record->json ? *r.record->json : written;
        if (i > 0) out += ',';
        // Dropping the last byte reopens the object. The text must end in its brace and hold at
        // least one member, as a comma follows: {"id":"a"} becomes {"id":"a","name":"Lamp" and so
        // on.
        out.append(record, 0, record.size() - 1);
        out += ",\"name\":";
        json::appendQuoted(out, device_query::deviceName(r.record->facts));
        out += ",\"status\":\"";
        out += stateName(r.status.online);
        out += "\",\"offline_since\":";
        if (r.status.offlineSince) json::appendQuoted(out, history::formatUtc(*r.status.offlineSince));
        else out += "null";
        out += '}';
    }
    out += ']';
    return out;
}

std::string fileName(std::int64_t nowMs, std::string_view extension) {
    // The first ten characters of the RFC 3339 text are the date: 2026-03-07T10:00:00Z gives
    // 2026-03-07.
    const std::string day = history::formatUtc(nowMs).substr(0, 10);
    return "tamrix-devices-" + day + "." + std::string(extension);
}

}  // namespace tamrix::device_export
