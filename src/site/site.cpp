#include "site/site.hpp"

#include <system_error>

#include "discovery/jobs.hpp"
#include "log/log.hpp"

namespace tamrix {
namespace {

// The real probe unless the options give another: the device's queries run
// on the client, and a stop asked for meanwhile ends the probe between them.
lanTamrixScanner::Hooks scanHooks(lanTamrixScanner::Hooks hooks, DeviceQueryClient& client, Inventory& inventory,
                                  const lanTamrixScanner& scanner) {
    if (!hooks.probe)
        hooks.probe = [&client, &inventory, &scanner](const std::string& ip) {
            tamrixDeviceDiscovery(client, inventory, ip, [&scanner] { return scanner.stopRequested(); });
        };
    return hooks;
}

}  // namespace

Site::Site(Options options)
    : client_(options.deviceQueries),
      inventory_(std::move(options.inventory)),
      refresher_(inventory_, client_),
      scanner_(scanHooks(std::move(options.scan), client_, inventory_, scanner_)),
      report_(std::move(options.report)) {
    registerDiscoveryJobs(cron_, scanner_, refresher_);
}

Site::~Site() {
    CronStop();
    client_.stop();
    refresher_.waitIdle();
}

void Site::startFirstScan() {
    if (firstScan_.joinable()) return;
    try {
        firstScan_ = std::thread([this] { cronTaskDeviceScanLan(scanner_); });
    } catch (const std::system_error& e) {
        log::error("failed to start the first scan", {{"error", e.what()}});
    }
}

void Site::CronStart() { cron_.start(); }

void Site::CronStop() {
    scanner_.requestStop();
    cron_.stop();
    if (firstScan_.joinable()) firstScan_.join();
}

}  // namespace tamrix
