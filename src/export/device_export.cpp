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

}  // namespace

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
        const Device& d = *r.device;
        cells = {
            d.Id,
            device_query::deviceName(d),
            d.Model,
            d.App,
            d.Gen > 0 ? std::to_string(d.Gen) : std::string(),
            device_query::firmwareVersion(d),
            device_query::updateVersion(d),
            device_query::deviceAddress(d),
            stateName(r.status.online),
            utcText(device_query::lastSeenMs(d)),
            utcText(r.status.offlineSince),
            d.AuthEnabled ? "true" : "false",
        };
        csv::appendRecord(out, cells);
    }
    return out;
}

std::string writeJson(const std::vector<Row>& rows) {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        json::Writer w;
        writeDevice(w, *r.device);
        std::string record = w.take();
        record.pop_back();  // the record's closing brace: three members follow
        if (i > 0) out += ',';
        out += record;
        out += ",\"name\":";
        json::appendQuoted(out, device_query::deviceName(*r.device));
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
    const std::string day = history::formatUtc(nowMs).substr(0, 10);
    return "tamrix-devices-" + day + "." + std::string(extension);
}

}  // namespace tamrix::device_export
