#include "discovery/refresh.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "log/log.hpp"
#include "rpc/queries.hpp"

namespace tamrix {

DeviceRefresher::DeviceRefresher(Inventory& inventory) : inventory_(inventory) {}

DeviceRefresher::~DeviceRefresher() { waitIdle(); }

DeviceRefresh DeviceRefresher::fetchUpdateDeviceStatusAndConfig(const std::string& ip) {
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
    if (auto err = inventory_.DbDeviceUpdateStatusSetting(out.reportedId, out.status, out.config))
        log::error("failed to update device status and setting", {{"device_id", out.reportedId}, {"error", *err}});
    return out;
}

void DeviceRefresher::cronTaskDeviceStatusUpdate() {
    for (const Device& d : inventory_.DbDeviceAllWithoutObjects()) {
        {
            std::lock_guard lock(mu_);
            ++running_;
        }
        try {
            std::thread([this, ip = d.ScanIp] {
                try {
                    fetchUpdateDeviceStatusAndConfig(ip);
                } catch (const std::exception& e) {
                    log::error("device refresh failed", {{"ip", ip}, {"error", e.what()}});
                } catch (...) {
                    log::error("device refresh failed", {{"ip", ip}, {"error", "unknown fault"}});
                }
                taskEnded();
            }).detach();
            std::lock_guard lock(mu_);
            ++started_;
        } catch (const std::system_error& e) {
            taskEnded();
            log::error("failed to start device refresh", {{"device_id", d.Id}, {"error", e.what()}});
        }
    }
}

void DeviceRefresher::taskEnded() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
}

std::uint64_t DeviceRefresher::tasksStarted() const {
    std::lock_guard lock(mu_);
    return started_;
}

std::uint64_t DeviceRefresher::tasksRunning() const {
    std::lock_guard lock(mu_);
    return running_;
}

void DeviceRefresher::waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace tamrix
