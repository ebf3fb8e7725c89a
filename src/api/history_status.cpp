// GET /api/history/status: what the history does with its file, so that the
// page can say why it shows no new event (or no history at all).
#include "api/history_routes.hpp"
#include "history/history.hpp"
#include "http/envelope.hpp"

namespace tamrix {

void registerHistoryStatusRoute(http::Router::Group& api, history::History& history) {
    api.GET("/history/status", [&history](http::Context& c) {
        const auto state = history::fileStateName(history.fileState());
        http::returnOk(c, [&](json::Writer& w) {
            w.beginObject();
            w.key("state").string(state);
            w.endObject();
        });
    });
}

}  // namespace tamrix
