// A scan's targets side by side, its progress and a technician's stop
// through the API. The probes are stand-ins that wait at a gate the test
// opens; no address is ever asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "discovery/scanner.hpp"
#include "discovery_support.hpp"
#include "unit/http/test_server.hpp"
#include "json/json.hpp"

namespace tamrix {
namespace {

using discovery_test::addressesOf;
using discovery_test::Gate;

std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

TEST(ScanTargetsSideBySide, ASmallTargetIsNotHiddenBehindABigOne) {
    Gate gate;
    lanTamrixScanner::Hooks hooks;
    hooks.targets = [] {
        return std::vector<ScanTarget>{{"192.0.2.0/24", "eth0", true, 200, addressesOf(numbered("192.0.2.", 200))},
                                       {"198.51.100.1-198.51.100.5", "plant", false, 5,
                                        addressesOf(numbered("198.51.100.", 5))}};
    };
    hooks.probe = [&](const std::string& ip) { gate.wait(ip); };
    lanTamrixScanner scanner(std::move(hooks));
    auto scan = std::async(std::launch::async, [&] { return scanner.Scan(); });
    // The first probes in flight hold every address of the small target.
    const auto inFlight = gate.waitForWaiters(maxConcurrent);
    EXPECT_EQ(std::count_if(inFlight.begin(), inFlight.end(), [](const std::string& ip) { return ip.rfind("198.51.100.", 0) == 0; }), 5);
    const auto p = scanner.progress();
    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.total, 205u);
    EXPECT_EQ(p.target, "192.0.2.0/24");
    gate.open();
    EXPECT_EQ(scan.get().rfind("scan completed cost: ", 0), 0u);
    EXPECT_EQ(scanner.progress().targets[1].probed, 5u);
}

class ScanStopApi : public discovery_test::SiteTest {
protected:
    std::shared_ptr<http::Router> router() {
        auto r = std::make_shared<http::Router>();
        auto api = r->group("/api");
        registerScanProgressRoute(api, site().LanTamrixScanner());
        return r;
    }
    static json::Value data(const http::Response& res) { return json::Value::parse(res.body())["data"]; }
};

TEST_F(ScanStopApi, StopSaysStoppingAtOnceAndEndsTheScanAsACompletedOneMarkedStopped) {
    Gate gate;
    scanAddresses([] { return addressesOf(numbered("192.0.2.", 200)); });
    scanProbe([&](const std::string& ip) { gate.wait(ip); });
    testing::RunningServer server(router());
    lanTamrixScanner& scanner = site().LanTamrixScanner();

    auto before = testing::fetch(server.port(), "GET", "/api/scan/progress");
    EXPECT_TRUE(data(before)["last"].is_null());
    EXPECT_FALSE(data(before)["running"].get<bool>());
    EXPECT_EQ(testing::fetch(server.port(), "POST", "/api/scan/stop").result_int(), 409u);

    auto scan = std::async(std::launch::async, [&] { return scanner.Scan(); });
    gate.waitForWaiters(maxConcurrent);
    const json::Value running = data(testing::fetch(server.port(), "GET", "/api/scan/progress"));
    EXPECT_TRUE(running["running"].get<bool>());
    EXPECT_FALSE(running["stopping"].get<bool>());
    EXPECT_EQ(running["total"].get<int>(), 200);
    EXPECT_TRUE(running["started_at"].is_string());
    EXPECT_TRUE(running["eta_s"].is_number());
    for (const char* key : {"found", "new", "target", "last", "next_at"}) EXPECT_TRUE(running.contains(key)) << key;

    const auto stop = testing::fetch(server.port(), "POST", "/api/scan/stop");
    EXPECT_EQ(stop.result_int(), 200u);
    EXPECT_TRUE(data(stop)["stopping"].get<bool>());
    gate.open();
    EXPECT_EQ(scan.get().rfind("scan stopped cost: ", 0), 0u);

    const json::Value after = data(testing::fetch(server.port(), "GET", "/api/scan/progress"));
    EXPECT_FALSE(after["running"].get<bool>());
    EXPECT_FALSE(after["stopping"].get<bool>());
    ASSERT_TRUE(after["last"].is_object());
    EXPECT_TRUE(after["last"]["stopped"].get<bool>());
    EXPECT_EQ(after["last"]["probed"].get<int>(), static_cast<int>(maxConcurrent));
    EXPECT_TRUE(after["last"]["finished_at"].is_string());
    // A stopped scan is a completed one: the 80 s rule counts from its end.
    EXPECT_EQ(scanner.Scan(), "scan too frequent, please wait");
    EXPECT_EQ(testing::fetch(server.port(), "POST", "/api/scan/stop").result_int(), 409u);
}

}  // namespace
}  // namespace tamrix
