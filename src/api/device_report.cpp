// POST /api/devices/report?email=...: uploads the device report.
#include <string>

#include "api/blocking_route.hpp"
#include "api/routes.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"
#include "report/report.hpp"

namespace tamrix {
namespace {

// Blocks for the whole upload (on the pool for blocking work); the body is ignored.
void deviceReport(http::Context& c, const Inventory& inventory, const ReportEndpoint& endpoint) {
    const auto email = c.query("email");
    if (!email || email->empty()) {
        http::returnError(c, std::string("email is required"), 400);
        return;
    }
    if (auto err = httpPostDevices(inventory.DbDeviceAll(), *email, endpoint)) {
        http::returnError(c, *err, 500);
        return;
    }
    http::returnOk(c);
}

}  // namespace

void registerDeviceReportRoute(http::Router::Group& api, Inventory& inventory, ReportEndpoint endpoint,
                               boost::asio::thread_pool& blocking) {
    api.POSTAsync("/devices/report", onBlockingWork(blocking, [&inventory, endpoint = std::move(endpoint)](http::Context& c) {
                      deviceReport(c, inventory, endpoint);
                  }));
}

}  // namespace tamrix
