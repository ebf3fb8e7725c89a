#include "site/site.hpp"

#include <system_error>

#include "discovery/jobs.hpp"
#include "log/log.hpp"

namespace tamrix {
namespace {

lanTamrixScanner::Hooks scanHooks(lanTamrixScanner::Hooks hooks, Inventory& inventory) {
    if (!hooks.probe) hooks.probe = [&inventory](const std::string& ip) { tamrixDeviceDiscovery(inventory, ip); };
    return hooks;
}

}  // namespace

Site::Site(Options options)
    : inventory_(std::move(options.inventory)),
      refresher_(inventory_),
      scanner_(scanHooks(std::move(options.scan), inventory_)),
      report_(std::move(options.report)) {
    registerDiscoveryJobs(cron_, scanner_, refresher_);
}

Site::~Site() {
    CronStop();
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
