#pragma once
// The site history's routes on the /api group. They read the history only:
// no route here queries a device.
#include "http/router.hpp"

namespace tamrix {
namespace history {
class History;
}

// GET /devices/:id/history, GET /devices/states   (api/device_history.cpp)
void registerDeviceHistoryRoutes(http::Router::Group& api, history::History& history);
// GET /events                                      (api/events.cpp)
void registerEventsRoute(http::Router::Group& api, history::History& history);
// GET /history/status                              (api/history_status.cpp)
void registerHistoryStatusRoute(http::Router::Group& api, history::History& history);

// GET /annotations, PUT /annotations             (api/annotations.cpp)
void registerAnnotationsRoutes(http::Router::Group& api, history::History& history);

inline void registerHistoryRoutes(http::Router::Group& api, history::History& history) {
    registerDeviceHistoryRoutes(api, history);
    registerEventsRoute(api, history);
    registerAnnotationsRoutes(api, history);
    registerHistoryStatusRoute(api, history);
}

}  // namespace tamrix
