// GET /api/devices/:id: refreshes one known device over RPC and answers with
// its record carrying the objects just fetched (and the updated_at it had
// before the refresh).
#include <string>

#include "api/routes.hpp"
#include "discovery/refresh.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

void deviceGet(http::Context& c) {
    auto record = DbDeviceFirst(c.param("id"));
    if (!record) {
        http::returnError(c, std::string("device not found"), 404);
        return;
    }

    DeviceRefresh fetched = fetchUpdateDeviceStatusAndConfig(record->ScanIp);
    // Another device now answers at this address: its objects belong to its
    // own record (already updated above), never to this one.
    if (fetched.infoOk && fetched.reportedId != record->Id) {
        fetched.status = nullptr;
        fetched.config = nullptr;
    }
    // Marks the record as just refreshed; null objects leave the stored ones.
    (void)DbDeviceUpdateStatusSetting(record->Id, fetched.status, fetched.config);

    record->TamrixStatus = fetched.status;
    record->TamrixSetting = fetched.config;
    http::returnOk(c, [&](json::Writer& w) { writeDevice(w, *record); });
}

}  // namespace

void registerDeviceGetRoute(http::Router::Group& api) { api.GET("/devices/:id", deviceGet); }

}  // namespace tamrix
