// GET /api/annotations: the operator's notes on the devices, by id (devices
// without any left out). PUT /api/annotations: sets a note on many devices
// at once, each change recorded as an event. Today the one note is
// "retired": a device gone for good, left out of the counts and the views.
#include <string>
#include <variant>

#include "api/annotations_request.hpp"
#include "api/history_routes.hpp"
#include "history/history.hpp"
#include "http/envelope.hpp"

namespace tamrix {
namespace {

void listAnnotations(history::History& h, http::Context& c) {
    const history::StateSnapshot states = h.stateSnapshot();
    http::returnOk(c, [&](json::Writer& w) {
        w.beginObject();
        for (const history::DeviceState& s : states) {
            if (!s.retired) continue;
            w.key(s.id).beginObject();
            w.key("retired").boolean(true);
            w.key("retired_at").timestamp(history::utcTimestamp(s.retiredAt));
            w.endObject();
        }
        w.endObject();
    });
}

void changeAnnotations(history::History& h, http::Context& c) {
    const auto& request = c.request();
    const auto type = request.find(http::bhttp::field::content_type);
    const std::string_view contentType = type == request.end() ? std::string_view() : std::string_view(type->value());
    auto read = readAnnotationsChange(contentType, request.body());
    if (auto* refusal = std::get_if<AnnotationsRefusal>(&read)) return http::returnError(c, refusal->message, refusal->status);
    const auto& change = std::get<AnnotationsChange>(read);
    auto outcome = h.setRetired(change.ids, change.retired);
    if (!outcome) return http::returnError(c, outcome.error(), 503);
    http::returnOk(c, [&](json::Writer& w) {
        w.beginObject();
        w.key("changed").integer(outcome->changed);
        w.key("unknown").beginArray();
        for (const auto& id : outcome->unknown) w.string(id);
        w.endArray();
        w.endObject();
    });
}

}  // namespace

void registerAnnotationsRoutes(http::Router::Group& api, history::History& history) {
    api.GET("/annotations", [&history](http::Context& c) { listAnnotations(history, c); });
    api.handle("PUT", "/annotations", [&history](http::Context& c) { changeAnnotations(history, c); });
}

}  // namespace tamrix
