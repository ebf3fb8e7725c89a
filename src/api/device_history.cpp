// GET /api/devices/:id/history: a device's events of the last days and its
// online and offline spans, from the history alone (the device is not asked).
// GET /api/devices/states: every device's online or offline state and since
// when, as the backend decided it.
#include <string>

#include "api/history_params.hpp"
#include "api/history_routes.hpp"
#include "history/event_json.hpp"
#include "history/history.hpp"
#include "http/envelope.hpp"

namespace tamrix {
namespace {

constexpr std::int64_t kDefaultDays = 7;
constexpr std::int64_t kMaxDays = 400;  // what the history keeps
constexpr std::int64_t kDefaultLimit = 200;
constexpr std::int64_t kMaxLimit = 1000;
constexpr history::Millis kDayMs = 24LL * 3600 * 1000;

void deviceHistory(history::History& h, http::Context& c) {
    const auto days = wholeNumberParam(c, "days", kDefaultDays, 1, kMaxDays);
    if (!days) return http::returnError(c, days.error(), 400);
    const auto limit = wholeNumberParam(c, "limit", kDefaultLimit, 1, kMaxLimit);
    if (!limit) return http::returnError(c, limit.error(), 400);
    const std::string id = c.param("id");
    if (!h.knows(id)) return http::returnError(c, std::string("device not found"), 404);

    // The window [from, to) ends after the current millisecond: the history
    // dates events to the millisecond, and one recorded in this millisecond
    // before the request is in the answer, with its span.
    const history::Millis to = history::toMillis(Timestamp::now()) + 1;
    auto answer = h.deviceHistory(id, to - *days * kDayMs, to, *limit);
    if (!answer) return http::returnError(c, answer.error(), 503);
    http::returnOk(c, [&](json::Writer& w) {
        w.beginObject();
        w.key("events").beginArray();
        for (const auto& e : answer->events) {
            w.beginObject();
            history::writeEventMembers(w, e);
            w.endObject();
        }
        w.endArray();
        w.key("availability");
        history::writeAvailability(w, answer->availability);
        w.endObject();
    });
}

void deviceStates(history::History& h, http::Context& c) {
    const history::StateSnapshot states = h.stateSnapshot();
    http::returnOk(c, [&](json::Writer& w) {
        w.beginObject();
        for (const history::DeviceState& s : states) {
            w.key(s.id).beginObject();
            history::writeStateMembers(w, s);
            w.endObject();
        }
        w.endObject();
    });
}

}  // namespace

void registerDeviceHistoryRoutes(http::Router::Group& api, history::History& history) {
    api.GET("/devices/:id/history", [&history](http::Context& c) { deviceHistory(history, c); });
    // A static segment: matched before /devices/:id.
    api.GET("/devices/states", [&history](http::Context& c) { deviceStates(history, c); });
}

}  // namespace tamrix
