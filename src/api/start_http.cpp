// Builds the router the server runs: access log, fault recovery, the browser
// guard, the /api routes of each subsystem, /metrics and the front-end
// no-route handler.
#include "api/history_routes.hpp"
#include "api/openapi.hpp"
#include "api/routes.hpp"
#include "api/settings_routes.hpp"
#include "web/frontend.hpp"

namespace tamrix {

std::shared_ptr<http::Router> StartHTTP(Site& site) {
    // The router is quiet by construction: it never lists its routes or
    // prints warnings, so standard output carries only the banner and the
    // access log.
    auto router = std::make_shared<http::Router>();
    router->useAccessLog();
    router->useRecovery();
    router->useBrowserGuard();

    auto api = router->group("/api");
    registerDeviceListRoute(api, site.inventory());
    registerDeviceScanRoute(api, site.LanTamrixScanner(), site.blockingWork());
    registerScanProgressRoute(api, site.LanTamrixScanner());
    registerStorageStatusRoute(api, site.storage());
    registerNetworksRoute(api, site.settings());
    registerLiveStreamRoute(api, site.live());
    registerDeviceGetRoute(api, site.inventory(), site.deviceQueries(), site.refresher());
    registerDeviceControlRoute(api, site.inventory(), site.deviceCommands());
    registerDevicePasswordRoute(api, site.inventory());
    registerDeviceReportRoute(api, site.inventory(), site.reportEndpoint(), site.blockingWork());
    if (auto* history = site.siteHistory()) registerHistoryRoutes(api, *history);
    registerDeviceExportRoute(api, site.inventory(), site.siteHistory());
    registerSettingsRoutes(api, site.settings(), site.alerts(), site.siteHistory(), [&site](std::string_view id) {
        if (auto* history = site.siteHistory(); history && history->knows(id)) return true;
        return site.inventory().DbDeviceFirst(id).has_value();
    });
    registerOpenApiRoute(api);
    registerBuildRoute(api, site.reportEndpoint());
    registerBackupRoute(api, site.inventory(), site.siteHistory(), site.settings(), site.blockingWork());
    registerMetricsRoute(*router, site.metrics());
    countRequestsForMetrics(*router, site.metrics());

    web::installFrontend(*router);
    return router;
}

}  // namespace tamrix
