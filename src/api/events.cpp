// GET /api/events: the site's events, newest first, paged by id
// (before_id), filtered by kinds and by device; each with the name and
// model its device has now.
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "api/history_params.hpp"
#include "api/history_routes.hpp"
#include "history/event_json.hpp"
#include "history/history.hpp"
#include "history/reported_fields.hpp"
#include "http/envelope.hpp"

namespace tamrix {
namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 1000;

// "offline,online" -> a mask of kinds; every kind when absent or empty.
Result<std::int64_t> kindsParam(const http::Context& c) {
    const auto text = c.query("kinds");
    // One bit for each kind, numbered from 0: with three kinds, 1 << 3 is 8, and less 1 gives 7,
    // binary 111.
    if (!text || text->empty()) return (std::int64_t{1} << history::kEventKindCount) - 1;
    std::int64_t mask = 0;
    std::string_view rest = *text;
    while (true) {
        const auto comma = rest.find(',');
        // Without a comma left, find gives npos and substr takes the whole rest. "offline,online"
        // yields "offline", then remove_prefix(8) leaves "online" for the last round.
        const std::string_view name = rest.substr(0, comma);
        const auto kind = history::kindFromName(name);
        if (!kind) return Error("kinds holds an unknown kind \"" + history::boundedText(name, 40) + "\"");
        // Or-ing makes a repeated kind harmless: its bit is already set.
        mask |= std::int64_t{1} << static_cast<int>(*kind);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return mask;
}

void listEvents(history::History& h, http::Context& c) {
    // Without before_id the bound is the largest 64-bit value, so the first page starts at the
    // newest event.
    const auto beforeId = wholeNumberParam(c, "before_id", std::numeric_limits<std::int64_t>::max(), 1,
                                           std::numeric_limits<std::int64_t>::max());
    if (!beforeId) return http::returnError(c, beforeId.error(), 400);
    const auto kinds = kindsParam(c);
    if (!kinds) return http::returnError(c, kinds.error(), 400);
    const auto limit = wholeNumberParam(c, "limit", kDefaultLimit, 1, kMaxLimit);
    if (!limit) return http::returnError(c, limit.error(), 400);
    history::EventQuery q;
    q.beforeId = *beforeId;
    q.kindMask = *kinds;
    q.limit = *limit;
    q.deviceId = c.query("device").value_or("");
    // An empty device means no filter, so only a named one is looked up. An unknown id is answered
    // with 404 instead of an empty list that would look like a quiet device.
    if (!q.deviceId.empty() && !h.knows(q.deviceId)) return http::returnError(c, std::string("device not found"), 404);

    auto events = h.events(q);
    if (!events) return http::returnError(c, events.error(), 503);
    // The name and model each device has now (one look-up per device).
    std::map<std::string, std::optional<history::DeviceState>, std::less<>> devices;
    // Every device id gets an entry, even when the history has no state for it, so the at() below
    // cannot throw. A page of 100 events from one device costs one look-up.
    for (const auto& e : *events)
        if (!devices.count(e.deviceId)) devices.emplace(e.deviceId, h.state(e.deviceId));
    http::returnOk(c, [&](json::Writer& w) {
        w.beginObject();
        w.key("events").beginArray();
        for (const auto& e : *events) {
            w.beginObject();
            history::writeEventMembers(w, e);
            const auto& device = devices.at(e.deviceId);
            // A device without a state gets empty strings, so both members are present in every
            // event.
            w.key("name").string(device ? device->name : std::string());
            w.key("model").string(device ? device->model : std::string());
            w.endObject();
        }
        w.endArray();
        w.endObject();
    });
}

}  // namespace

// The handler keeps a reference, so the history must outlive the router.
void registerEventsRoute(http::Router::Group& api, history::History& history) {
    api.GET("/events", [&history](http::Context& c) { listEvents(history, c); });
}

}  // namespace tamrix
