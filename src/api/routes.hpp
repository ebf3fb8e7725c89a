#pragma once
// The API router and the route registrations of each subsystem.
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "http/router.hpp"
#include "inventory/inventory.hpp"
#include "report/report.hpp"
#include "site/site.hpp"

namespace tamrix {

// Builds the router: access log, fault recovery, the /api routes of the
// site's parts and the front-end no-route handler.
std::shared_ptr<http::Router> StartHTTP(Site& site);
// The router of the metrics-only listener: access log, fault recovery and
// GET /metrics, nothing else.
std::shared_ptr<http::Router> StartMetricsHTTP(Site& site);

// Each registers its route on the /api group.
void registerDeviceListRoute(http::Router::Group& api, Inventory& inventory);        // GET /devices        (api/device_list.cpp)
void registerDeviceScanRoute(http::Router::Group& api, lanTamrixScanner& scanner,
                             boost::asio::thread_pool& blocking);                  // GET /devices/scan   (api/device_scan.cpp)
void registerStorageStatusRoute(http::Router::Group& api, storage::StorageStatus& status); // GET /storage (api/storage_status.cpp)
void registerScanProgressRoute(http::Router::Group& api, lanTamrixScanner& scanner); // GET /scan/progress, POST /scan/stop (api/scan_progress.cpp)
void registerNetworksRoute(http::Router::Group& api, settings::SettingsStore& store); // GET /networks      (api/networks_route.cpp)
void registerDeviceGetRoute(http::Router::Group& api, Inventory& inventory, DeviceQueryClient& client,
                            DeviceRefresher& refresher);                           // GET /devices/:id    (api/device_get.cpp)
void registerDeviceControlRoute(http::Router::Group& api, Inventory& inventory,
                                control::DeviceCommands& commands);                // POST /devices/:id/control (api/device_control.cpp)
void registerDevicePasswordRoute(http::Router::Group& api, Inventory& inventory); // GET /devices/:id/password (api/device_password.cpp)
void registerDeviceReportRoute(http::Router::Group& api, Inventory& inventory, ReportEndpoint endpoint,
                               boost::asio::thread_pool& blocking);                // POST /devices/report (api/device_report.cpp)
// GET /backup: db.json and a consistent copy of the history as one zip.
void registerBackupRoute(http::Router::Group& api, Inventory& inventory, history::History* history,
                         const settings::SettingsStore& settings, boost::asio::thread_pool& blocking);                      // GET /backup (api/backup_route.cpp)
// GET /build: version, commit, build date and whether reports can be sent.
void registerBuildRoute(http::Router::Group& api, const ReportEndpoint& endpoint);  // GET /build (api/build_route.cpp)
// The history may be null (a site without one): the page's own rule decides.
void registerDeviceExportRoute(http::Router::Group& api, Inventory& inventory,
                               history::History* history);                         // GET /devices/export (api/device_export.cpp)
void registerLiveStreamRoute(http::Router::Group& api, live::LiveHub& hub);             // GET /stream         (api/live_stream.cpp)
// On the router's root, beside the API.
void registerMetricsRoute(http::Router& router, metrics::SiteMetrics& metrics);      // GET /metrics        (api/metrics_route.cpp)
// Counts the router's answers on the metrics page (api/metrics_route.cpp).
void countRequestsForMetrics(http::Router& router, metrics::SiteMetrics& metrics);

}  // namespace tamrix
