// GET /api/devices/scan: runs a whole LAN scan (on the site's pool for
// blocking work) and answers with the scanner's text; refusals are answers
// too, so always 200.
#include <string>

#include "api/blocking_route.hpp"
#include "api/routes.hpp"
#include "discovery/scanner.hpp"
#include "http/envelope.hpp"

namespace tamrix {
namespace {

void deviceScanLan(http::Context& c, lanTamrixScanner& scanner) {
    const std::string message = scanner.Scan();
    http::returnOk(c, [&](json::Writer& w) { w.string(message); });
}

}  // namespace

void registerDeviceScanRoute(http::Router::Group& api, lanTamrixScanner& scanner, boost::asio::thread_pool& blocking) {
    api.GETAsync("/devices/scan", onBlockingWork(blocking, [&scanner](http::Context& c) { deviceScanLan(c, scanner); }),
                 http::Changes::Yes);
}

}  // namespace tamrix
