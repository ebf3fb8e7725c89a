#pragma once
// The API router and the route registrations of each subsystem.
#include <memory>

#include "http/router.hpp"

namespace tamrix {

// Builds the router: access log, fault recovery, the /api routes and the
// front-end no-route handler.
std::shared_ptr<http::Router> StartHTTP();

// Each registers its route on the /api group.
void registerDeviceListRoute(http::Router::Group& api);   // GET /devices        (api/device_list.cpp)
void registerDeviceScanRoute(http::Router::Group& api);   // GET /devices/scan   (api/device_scan.cpp)
void registerDeviceGetRoute(http::Router::Group& api);    // GET /devices/:id    (api/device_get.cpp)
void registerDeviceReportRoute(http::Router::Group& api); // POST /devices/report (api/device_report.cpp)

}  // namespace tamrix
