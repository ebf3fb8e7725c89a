// GET /api/storage: whether the program's changes reach the disk, so that the
// page can say for as long as they do not (a data folder it cannot write to,
// a full disk).
#include <cstdint>
#include <string>

#include "api/routes.hpp"
#include "http/envelope.hpp"

namespace tamrix {

void registerStorageStatusRoute(http::Router::Group& api, storage::StorageStatus& status) {
    api.GET("/storage", [&status](http::Context& c) {
        const storage::StorageSnapshot s = status.snapshot();
        http::returnOk(c, [&](json::Writer& w) {
            w.beginObject();
            w.key("folder").string(s.folder);
            w.key("saving").boolean(s.problem == storage::Problem::None);
            w.key("problem");
            if (s.problem == storage::Problem::None) w.null();
            else w.string(std::string(storage::problemName(s.problem)));
            w.key("error").string(s.error);
            w.key("inventory_saving").boolean(s.inventorySaving);
            w.key("history_saving").boolean(s.historySaving);
            w.key("history_queued").integer(static_cast<std::int64_t>(s.historyQueued));
            w.endObject();
        });
    });
}

}  // namespace tamrix
