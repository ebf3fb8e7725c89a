// GET /api/stream: the page's live stream (Server-Sent Events) of changed
// records, state changes, history events and scan progress. A page resumes
// after the last id it saw, from the Last-Event-ID header (the browser's own
// reconnect) or the last_event_id parameter (a page that closed its stream).
#include <optional>
#include <string>

#include "api/routes.hpp"
#include "http/envelope.hpp"

namespace tamrix {

void registerLiveStreamRoute(http::Router::Group& api, live::LiveHub& hub) {
    api.GET("/stream", [&hub](http::Context& c) {
        std::optional<std::string> last;
        if (const auto it = c.request().find("Last-Event-ID"); it != c.request().end())
            last = std::string(it->value());
        else if (auto q = c.query("last_event_id"))
            last = std::move(*q);
        auto source = hub.open(last ? std::optional<std::string_view>(*last) : std::nullopt);
        if (!source) return http::returnError(c, std::string("too many live streams"), 429);
        c.response().set(http::bhttp::field::cache_control, "no-store");
        c.stream(200, "text/event-stream; charset=utf-8", std::move(source));
    });
}

}  // namespace tamrix
