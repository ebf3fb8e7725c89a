#pragma once
// Shared pieces of the discovery tests: simulated devices on loopback
// addresses, the API routes on a real loopback listener, and small helpers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/routes.hpp"
#include "discovery/address_list.hpp"
#include "discovery/networks.hpp"
#include "discovery/refresh.hpp"
#include "json/json.hpp"
#include "profiles.hpp"
#include "rpc/queries.hpp"
#include "simulator.hpp"
#include "site/site.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::discovery_test {

// Adds a simulated device on a free 127.x.y.z:80 and returns its address.
inline std::string addDevice(devsim::Simulator& sim, const devsim::DeviceSetup& setup = {}) {
    auto address = sim.addOnFreeLoopback(setup);
    if (!address) throw std::runtime_error(address.error().message());
    return *address;
}
inline std::string addDevice(devsim::Simulator& sim, std::vector<devsim::Mode> modes) {
    devsim::DeviceSetup setup;
    setup.modes = std::move(modes);
    return addDevice(sim, setup);
}

// The device id the simulated device at address reports, normalised.
inline std::string deviceIdAt(const std::string& address, const std::string& profile = "relay2pm") {
    return ExtractHexID(devsim::DeviceModel(profile, address).id());
}

// A loopback address where nothing listens: connections are refused at once.
inline std::string refusingAddress() {
    auto a = devsim::Simulator::freeLoopbackAddress();
    if (!a) throw std::runtime_error(a.error().message());
    return *a;
}

inline AddressList addressesOf(const std::vector<std::string>& ips) {
    AddressList list;
    for (const auto& ip : ips) {
        auto net = parseCidr(ip + "/32");
        if (!net) throw std::runtime_error(net.error().message());
        const auto& b = net->ip;
        const std::uint32_t a = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        list.add(a, a);
    }
    return list;
}

inline json::SharedObject object(const char* text) { return json::share(json::Value::parse(text)); }

// The discovery routes of a site on a real loopback listener, served on its
// own thread.
class ApiServer {
public:
    explicit ApiServer(Site& site) : server_(makeRouter(site)) {}

    // GETs target on a fresh connection; returns the status and the body.
    std::pair<unsigned, std::string> get(const std::string& target) const {
        const http::Response res = testing::fetch(server_.port(), "GET", target);
        return {res.result_int(), res.body()};
    }

private:
    static std::shared_ptr<http::Router> makeRouter(Site& site) {
        auto router = std::make_shared<http::Router>();
        auto api = router->group("/api");
        registerDeviceScanRoute(api, site.LanTamrixScanner(), site.blockingWork());
        registerDeviceGetRoute(api, site.inventory(), site.deviceQueries(), site.refresher());
        return router;
    }

    testing::RunningServer server_;
};

// A site of its own for each test: an empty inventory whose file lives in a
// fresh temporary directory, and a scanner that scans nothing unless a test
// says which addresses (it never probes the machine's own networks).
class SiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tamrix-site-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        resetSite();
    }

    // A fresh site with an empty inventory (what a new run would start with,
    // before loading its file).
    void resetSite() {
        site_.reset();
        Site::Options options;
        options.inventory.filePath = (dir_ / "db.json").string();
        options.scan.addresses = [this] { return scanAddresses_(); };
        options.scan.probe = [this](const std::string& ip) {
            if (scanProbe_) scanProbe_(ip);
            else tamrix::tamrixDeviceDiscovery(site().deviceQueries(), inventory(), ip);
        };
        site_ = std::make_unique<Site>(std::move(options));
    }

    void TearDown() override {
        site_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    Site& site() { return *site_; }
    Inventory& inventory() { return site_->inventory(); }
    // The addresses the site's own scanner scans from now on.
    void scanAddresses(std::function<AddressList()> f) { scanAddresses_ = std::move(f); }
    // The probe the site's own scanner runs from now on (the real discovery
    // probe until a test sets another).
    void scanProbe(std::function<void(const std::string&)> f) { scanProbe_ = std::move(f); }
    // The real discovery probe, storing into this site's inventory.
    std::function<void(const std::string&)> probeIntoInventory() {
        return [this](const std::string& ip) { tamrix::tamrixDeviceDiscovery(site().deviceQueries(), inventory(), ip); };
    }

    // The parts' operations, by their own names.
    void DbLoad() { inventory().DbLoad(); }
    void DbUnload() { inventory().DbUnload(); }
    std::vector<Device> DbDeviceAll() { return inventory().DbDeviceAll(); }
    std::optional<Device> DbDeviceFirst(std::string_view id) { return inventory().DbDeviceFirst(id); }
    MaybeError DbDeviceUpsert(const Device& d) { return inventory().DbDeviceUpsert(d); }
    MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting) {
        return inventory().DbDeviceUpdateStatusSetting(id, std::move(status), std::move(setting));
    }
    DeviceRefresh fetchUpdateDeviceStatusAndConfig(const std::string& ip) {
        return site_->refresher().fetchUpdateDeviceStatusAndConfig(ip);
    }
    void cronTaskDeviceStatusUpdate() { site_->refresher().cronTaskDeviceStatusUpdate(); }
    void tamrixDeviceDiscovery(const std::string& ip) { tamrix::tamrixDeviceDiscovery(site().deviceQueries(), inventory(), ip); }

private:
    std::filesystem::path dir_;
    std::function<AddressList()> scanAddresses_ = [] { return AddressList{}; };
    std::function<void(const std::string&)> scanProbe_;
    std::unique_ptr<Site> site_;
};

// Probes wait here until the test opens it, so that a scan stays in
// progress; it notes the address of each probe that came.
class Gate {
public:
    void wait(const std::string& ip) {
        std::unique_lock lock(mu_);
        seen_.push_back(ip);
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // The addresses of the first n (or more) probes to come.
    std::vector<std::string> waitForWaiters(std::size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return seen_.size() >= n; });
        return seen_;
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
    bool open_ = false;
};

}  // namespace tamrix::discovery_test
