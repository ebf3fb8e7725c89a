#pragma once
// Shared pieces of the discovery tests: simulated devices on loopback
// addresses, the API routes on a real loopback listener, and small helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

// Waits until every refresh thread started so far has ended.
inline void waitForRefreshTasks() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (refresh_testing::tasksRunning() != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "refresh tasks did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The discovery routes on a real loopback listener, served on its own thread.
class ApiServer {
public:
    ApiServer() : server_(makeRouter()) {}

    // GETs target on a fresh connection; returns the status and the body.
    std::pair<unsigned, std::string> get(const std::string& target) const {
        const http::Response res = testing::fetch(server_.port(), "GET", target);
        return {res.result_int(), res.body()};
    }

private:
    static std::shared_ptr<http::Router> makeRouter() {
        auto router = std::make_shared<http::Router>();
        auto api = router->group("/api");
        registerDeviceScanRoute(api);
        registerDeviceGetRoute(api);
        return router;
    }

    testing::RunningServer server_;
};

}  // namespace tamrix::discovery_test
