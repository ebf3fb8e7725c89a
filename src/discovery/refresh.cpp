#include "discovery/refresh.hpp"

#include <memory>

#include "log/log.hpp"

namespace tamrix {

// Held by a queued refresh job: ends its count when the job is gone, whether
// it ran to its end or a stop of the client dropped it.
struct DeviceRefresher::Pending {
    explicit Pending(DeviceRefresher& r) : refresher(r) {}
    ~Pending() { refresher.taskEnded(); }
    DeviceRefresher& refresher;
};

DeviceRefresher::DeviceRefresher(Inventory& inventory, DeviceQueryClient& client, std::function<void()> runEnded,
                                 IdentityGuard* guard)
    : inventory_(inventory), client_(client), runEnded_(std::move(runEnded)), guard_(guard) {}

boost::asio::awaitable<DeviceRefresh> DeviceRefresher::refresh(DeviceQueryClient& client, std::string ip) {
    DeviceRefresh out;
    auto info = co_await client.getDeviceInfo(ip);
    if (!info) {
        failedQueries_.fetch_add(1);
        offlineLog_.failed(ip, info.error());
        co_return out;
    }
    offlineLog_.answered(ip);
    out.infoOk = true;
    out.reportedId = info->IDhex();

    auto status = co_await client.getStatus(ip);
    if (status) {
        out.status = *status;
    } else {
        failedQueries_.fetch_add(1);
        log::debug("failed to get device status", {{"ip", ip}, {"error", status.error()}});
    }

    auto config = co_await client.getConfig(ip);
    if (config) {
        out.config = *config;
    } else {
        failedQueries_.fetch_add(1);
        log::debug("failed to get device config", {{"ip", ip}, {"error", config.error()}});
    }

    // Keyed by the id the device reports now, not by the record that led here.
    if (auto err = inventory_.DbDeviceUpdateStatusSetting(out.reportedId, out.status, out.config))
        log::error("failed to update device status and setting", {{"device_id", out.reportedId}, {"error", *err}});
    co_return out;
}

// A coroutine of its own (not a lambda's body), so that what it needs lives
// in its frame for as long as it runs.
boost::asio::awaitable<void> DeviceRefresher::refreshOnce(DeviceQueryClient& c, std::string ip,
                                                         std::shared_ptr<Pending> pending) {
    (void)pending;
    co_await refresh(c, std::move(ip));
}

DeviceRefresh DeviceRefresher::fetchUpdateDeviceStatusAndConfig(const std::string& ip) {
    try {
        return client_.runAndWait([this, ip](DeviceQueryClient& c) { return refresh(c, ip); });
    } catch (const DeviceQueryClient::Stopped&) {
        return {};  // the program is stopping: nothing was fetched
    }
}

void DeviceRefresher::cronTaskDeviceStatusUpdate() {
    for (const Device& d : inventory_.DbDeviceAllWithoutObjects()) {
        // An address that reports a new id at every answer would fail every
        // update (no record holds the id it reports now).
        if (guard_ && guard_->skipped(d.ScanIp)) continue;
        {
            std::lock_guard lock(mu_);
            if (running_ == 0) runStarted_ = std::chrono::steady_clock::now();
            ++started_;
            ++running_;
        }
        auto pending = std::make_shared<Pending>(*this);
        // The future is not kept: nobody waits for a refresh of the job.
        (void)client_.submit([this, ip = d.ScanIp, pending](DeviceQueryClient& c) { return refreshOnce(c, ip, pending); });
    }
}

void DeviceRefresher::taskEnded() {
    {
        std::lock_guard lock(mu_);
        if (--running_ != 0) return;
        lastRun_ = std::chrono::steady_clock::now() - runStarted_;
        // Idle only once the run's end is reported: who waits for the run
        // finds what its end decided (the history's check of every device).
        ++reporting_;
    }
    // Outside the lock: the report may take a moment, and a new run may start meanwhile.
    if (runEnded_) runEnded_();
    std::lock_guard lock(mu_);
    --reporting_;
    idle_.notify_all();
}

std::uint64_t DeviceRefresher::tasksStarted() const {
    std::lock_guard lock(mu_);
    return started_;
}

std::optional<std::chrono::nanoseconds> DeviceRefresher::lastRunDuration() const {
    std::lock_guard lock(mu_);
    return lastRun_;
}

std::uint64_t DeviceRefresher::tasksRunning() const {
    std::lock_guard lock(mu_);
    return running_;
}

void DeviceRefresher::waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0 && reporting_ == 0; });
}

}  // namespace tamrix
