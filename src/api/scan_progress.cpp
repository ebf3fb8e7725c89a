// GET /api/scan/progress: whether a LAN scan runs and how far it got, so the
// page can say that it is still looking for devices instead of "none found".
#include <cstdint>

#include "api/routes.hpp"
#include "http/envelope.hpp"

namespace tamrix {

void registerScanProgressRoute(http::Router::Group& api, lanTamrixScanner& scanner) {
    api.GET("/scan/progress", [&scanner](http::Context& c) {
        const auto p = scanner.progress();
        http::returnOk(c, [&](json::Writer& w) {
            w.beginObject();
            w.key("running").boolean(p.running);
            w.key("probed").integer(static_cast<std::int64_t>(p.probed));
            w.key("total").integer(static_cast<std::int64_t>(p.total));
            w.endObject();
        });
    });
}

}  // namespace tamrix
