// GET /api/devices/export?format=csv|json&q=&status=&sort=: the devices the
// page shows for the same query, in its order, as a file to download. The
// online state is the history's decision where it has one, else the page's
// own rule; retired devices are in the file only when status=retired asks.
#include <optional>
#include <string>

#include "api/routes.hpp"
#include "http/content_coding.hpp"
#include "device_query/device_facts.hpp"
#include "device_query/device_query.hpp"
#include "export/device_export.hpp"
#include "history/history.hpp"
#include "http/envelope.hpp"

namespace tamrix {
namespace {

// Longer values than any the page writes are refused before they are read.
constexpr std::size_t kMaxParamBytes = 1024;

struct Format {
    std::string_view extension;
    std::string_view contentType;
};

void exportDevices(Inventory& inventory, history::History* history, http::Context& c) {
    std::optional<std::string> params[4];
    const char* names[4] = {"format", "q", "status", "sort"};
    for (int i = 0; i < 4; ++i) {
        params[i] = c.query(names[i]);
        if (params[i] && params[i]->size() > kMaxParamBytes)
            return http::returnError(c, std::string(names[i]) + " is too long", 400);
    }
    Format format{"csv", "text/csv; charset=utf-8"};
    if (params[0] && *params[0] == "json") format = {"json", "application/json; charset=utf-8"};
    else if (params[0] && !params[0]->empty() && *params[0] != "csv")
        return http::returnError(c, std::string("format must be csv or json"), 400);
    auto query = device_query::parseQuery(params[1], params[2], params[3]);
    if (!query) return http::returnError(c, query.error(), 400);

    const std::int64_t now = history::toMillis(Timestamp::now());
    // The records' facts and stored encodings: no object is decoded.
    const std::vector<DeviceSummary> records = inventory.DbDeviceSummaries();
    history::StateSnapshot states;
    if (history) states = history->stateSnapshot();
    auto stateOf = [&](const Device& d) {
        device_query::DecidedState s;
        if (const history::DeviceState* known = states.find(d.Id)) {
            s.online = known->online;
            s.retired = known->retired;
            // Offline since its last answer (the history's own time for it).
            if (!s.online) s.offlineSince = known->since;
            return s;
        }
        // Not yet decided by the history: the page's rule, offline since it
        // was last seen.
        s.online = device_query::onlineByRule(d, now);
        if (!s.online) s.offlineSince = device_query::lastSeenMs(d);
        return s;
    };
    auto statusOf = [&](const Device& d) {
        const device_query::DecidedState s = stateOf(d);
        device_export::Status status{s.online, s.offlineSince, std::nullopt};
        if (const history::DeviceState* known = states.find(d.Id); known && known->lastSeen != 0)
            status.lastSeen = known->lastSeen;
        return status;
    };
    const auto shown = device_query::applyQuery(records, *query, stateOf);

    std::vector<device_export::Row> rows;
    rows.reserve(shown.size());
    for (const DeviceSummary* r : shown) rows.push_back({r, statusOf(r->device)});
    std::string body = format.extension == "csv" ? device_export::writeCsv(rows) : device_export::writeJson(rows);
    c.write(200, format.contentType, std::move(body));
    auto& res = c.response();
    res.set(http::bhttp::field::content_disposition,
            "attachment; filename=\"" + device_export::fileName(now, format.extension) + "\"");
    res.set(http::bhttp::field::cache_control, "no-store");
    // The page tells how many devices the file holds without reading it.
    res.set("X-Device-Count", std::to_string(rows.size()));
    http::gzipIfAccepted(c);
}

}  // namespace

void registerDeviceExportRoute(http::Router::Group& api, Inventory& inventory, history::History* history) {
    // A static segment: matched before /devices/:id.
    api.GET("/devices/export", [&inventory, history](http::Context& c) { exportDevices(inventory, history, c); });
}

}  // namespace tamrix
