// GET /metrics: the site's metrics in the text exposition format, on the
// loopback server and on the metrics-only listener.
#include "api/routes.hpp"
#include "http/content_coding.hpp"
#include "metrics/exposition.hpp"

namespace tamrix {

void countRequestsForMetrics(http::Router& router, metrics::SiteMetrics& metrics) {
    router.setRequestObserver([&requests = metrics.httpRequests()](std::string_view method, std::string_view route,
                                                                   unsigned status) {
        requests.count(method, route, status);
    });
}

void registerMetricsRoute(http::Router& router, metrics::SiteMetrics& metrics) {
    router.handle("GET", "/metrics", [&metrics](http::Context& c) {
        if (http::acceptsGzip(c.request())) {
            c.write(200, metrics::kExpositionContentType, metrics.gzipPage());
            http::markGzipped(c);
        } else {
            c.write(200, metrics::kExpositionContentType, metrics.page());
            http::markVaryEncoding(c);
        }
    });
}

std::shared_ptr<http::Router> StartMetricsHTTP(Site& site) {
    // Reached from other computers by design: no browser guard (a scraper
    // names this computer by whatever address it reaches it at), and
    // nothing but the one route (everything else is 404).
    auto router = std::make_shared<http::Router>();
    router->useAccessLog();
    router->useRecovery();
    registerMetricsRoute(*router, site.metrics());
    countRequestsForMetrics(*router, site.metrics());
    return router;
}

}  // namespace tamrix
