#include "discovery/refresh.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "rpc/queries.hpp"

namespace tamrix {
namespace {

std::atomic<std::uint64_t> started{0};
std::atomic<std::uint64_t> running{0};

void refreshTask(const std::string& ip) {
    try {
        fetchUpdateDeviceStatusAndConfig(ip);
    } catch (const std::exception& e) {
        log::error("device refresh failed", {{"ip", ip}, {"error", e.what()}});
    } catch (...) {
        log::error("device refresh failed", {{"ip", ip}, {"error", "unknown fault"}});
    }
    running.fetch_sub(1);
}

}  // namespace

DeviceRefresh fetchUpdateDeviceStatusAndConfig(const std::string& ip) {
    DeviceRefresh out;
    auto info = TamrixLanRpcGetDeviceInfo(ip);
    if (!info) {
        log::error("failed to get device info", {{"ip", ip}, {"error", info.error()}});
        return out;
    }
    out.infoOk = true;
    out.reportedId = info->IDhex();

    auto status = TamrixLanRpcGetStatus(ip);
    if (status) out.status = *status;
    else log::debug("failed to get device status", {{"ip", ip}, {"error", status.error()}});

    auto config = TamrixLanRpcGetConfig(ip);
    if (config) out.config = *config;
    else log::debug("failed to get device config", {{"ip", ip}, {"error", config.error()}});

    // Keyed by the id the device reports now, not by the record that led here.
    if (auto err = DbDeviceUpdateStatusSetting(out.reportedId, out.status, out.config))
        log::error("failed to update device status and setting", {{"device_id", out.reportedId}, {"error", *err}});
    return out;
}

void cronTaskDeviceStatusUpdate() {
    for (const Device& d : DbDeviceAllWithoutObjects()) {
        running.fetch_add(1);
        try {
            std::thread(refreshTask, d.ScanIp).detach();
            started.fetch_add(1);
        } catch (const std::system_error& e) {
            running.fetch_sub(1);
            log::error("failed to start device refresh", {{"device_id", d.Id}, {"error", e.what()}});
        }
    }
}

namespace refresh_testing {
std::uint64_t tasksStarted() { return started.load(); }
std::uint64_t tasksRunning() { return running.load(); }
}  // namespace refresh_testing

}  // namespace tamrix
