// GET /api/devices/:id: refreshes one known device over RPC and answers with
// its record carrying the objects just fetched (and the updated_at it had
// before the refresh). Only a device that answered with the record's own id
// moves the stored updated_at.
#include <string>

#include "api/routes.hpp"
#include "discovery/refresh.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

void deviceGet(http::Context& c, const Inventory& inventory, DeviceRefresher& refresher) {
    auto record = inventory.DbDeviceFirst(c.param("id"));
    if (!record) {
        http::returnError(c, std::string("device not found"), 404);
        return;
    }

    // The refresh updates (and marks as refreshed) only the record of the
    // device that answered at this address. A record is never marked for a
    // device that did not answer or for another device that answers there now:
    // its updated_at is what tells the UI whether the device is still online.
    DeviceRefresh fetched = refresher.fetchUpdateDeviceStatusAndConfig(record->ScanIp);
    // Another device now answers at this address: its objects belong to its
    // own record (already updated above), never to this one.
    if (fetched.infoOk && fetched.reportedId != record->Id) {
        fetched.status = nullptr;
        fetched.config = nullptr;
    }

    record->TamrixStatus = fetched.status;
    record->TamrixSetting = fetched.config;
    http::returnOk(c, [&](json::Writer& w) { writeDevice(w, *record); });
}

}  // namespace

void registerDeviceGetRoute(http::Router::Group& api, Inventory& inventory, DeviceRefresher& refresher) {
    api.GET("/devices/:id", [&inventory, &refresher](http::Context& c) { deviceGet(c, inventory, refresher); });
}

}  // namespace tamrix
