// GET /api/devices: every device of the inventory, in the store's order.
#include "api/routes.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

void deviceList(http::Context& c) {
    const std::vector<Device> devices = DbDeviceAll();
    http::returnOk(c, [&](json::Writer& w) {
        w.beginArray();
        for (const Device& d : devices) writeDevice(w, d);
        w.endArray();
    });
}

}  // namespace

void registerDeviceListRoute(http::Router::Group& api) { api.GET("/devices", deviceList); }

}  // namespace tamrix
