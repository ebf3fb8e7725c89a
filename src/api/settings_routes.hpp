#pragma once
// The settings' and the alerts' routes on the /api group.
#include <functional>
#include <string_view>

#include "http/router.hpp"

namespace tamrix {
namespace settings {
class SettingsStore;
}
namespace alerts {
class AlertEngine;
}
namespace history {
class History;
}

// GET, PUT /settings; POST /alerts/mute, /alerts/unmute, /alerts/channels/:id/test;
// GET /alerts/deliveries                            (api/settings_routes.cpp)
// Each mute and unmute is recorded in the history (when there is one).
void registerSettingsRoutes(http::Router::Group& api, settings::SettingsStore& store, alerts::AlertEngine& engine,
                            history::History* history, std::function<bool(std::string_view)> knownDevice);

}  // namespace tamrix
