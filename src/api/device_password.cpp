// GET /api/devices/:id/password: how the device's password fares, for the
// page to say why a protected device shows no status: "none" (no password is
// set for it), "refused" (the device refused the one set), "accepted" (it
// took it), "untried" (set, not yet asked for). Never the password itself.
#include <string>

#include "api/routes.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"
#include "rpc/device_credentials.hpp"

namespace tamrix {

void registerDevicePasswordRoute(http::Router::Group& api, Inventory& inventory) {
    api.GET("/devices/:id/password", [&inventory](http::Context& c) {
        const auto record = inventory.DbDeviceFirst(c.param("id"));
        if (!record) {
            http::returnError(c, std::string("device not found"), 404);
            return;
        }
        const std::string& ip = record->ScanIp;
        const auto credentials = deviceCredentialsFor(ip);
        auto& sessions = rpc_detail::digestSessions();
        const char* state = !credentials                            ? "none"
                            : sessions.refused(ip, *credentials)    ? "refused"
                            : sessions.live(ip)                     ? "accepted"
                                                                    : "untried";
        http::returnOk(c, [&](json::Writer& w) { w.beginObject().key("state").string(state).endObject(); });
    });
}

}  // namespace tamrix
