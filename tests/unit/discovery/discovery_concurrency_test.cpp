// Scans, refresh tasks, detail requests and direct inventory reads and
// updates working on the same records at the same time. Run under the
// thread sanitizer too: any unguarded access shows up there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "discovery_support.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using discovery_test::addDevice;
using discovery_test::addressesOf;
using discovery_test::deviceIdAt;

class DiscoveryConcurrency : public discovery_test::SiteTest {};

TEST_F(DiscoveryConcurrency, ScansRefreshesAndApiCallsShareRecordsSafely) {
    devsim::Simulator sim;
    std::vector<std::string> ips;
    for (int i = 0; i < 6; ++i) ips.push_back(addDevice(sim));
    sim.start();
    std::vector<std::string> ids;
    for (const auto& ip : ips) ids.push_back(deviceIdAt(ip));

    // Each scan runs: the scanner's clock jumps past the guard every call.
    std::atomic<std::int64_t> fakeSeconds{0};
    lanTamrixScanner scanner({[&] { return addressesOf(ips); }, probeIntoInventory(),
                              [&] { return lanTamrixScanner::Clock::time_point(std::chrono::seconds(fakeSeconds += 100)); }, {}, {}, nullptr, {}});
    ASSERT_EQ(scanner.Scan().rfind("scan completed cost: ", 0), 0u);  // seeds the records

    discovery_test::ApiServer api(site());
    std::atomic<int> refusedScans{0}, badAnswers{0}, failedUpdates{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round)
                if (scanner.Scan() == "scan already in progress") ++refusedScans;
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 3; ++round) {
            cronTaskDeviceStatusUpdate();
            std::this_thread::sleep_for(50ms);
        }
    });
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = c; i < ids.size(); i += 2)
                    if (api.get("/api/devices/" + ids[i]).first != 200) ++badAnswers;
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round) {
            for (const Device& d : DbDeviceAll()) {
                // Shared objects are read outside the lock while others replace them.
                if (d.TamrixStatus) (void)d.TamrixStatus->dump();
                json::Writer w;
                writeDevice(w, d);
            }
            const std::string& id = ids[round % ids.size()];
            if (DbDeviceUpdateStatusSetting(id, discovery_test::object(R"({"api":1})"), nullptr)) ++failedUpdates;
            (void)DbDeviceFirst(id);
        }
    });
    for (auto& t : threads) t.join();
    site().refresher().waitIdle();

    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_EQ(failedUpdates.load(), 0);
    EXPECT_LT(refusedScans.load(), 6) << "some scans ran";
    const auto all = DbDeviceAll();
    ASSERT_EQ(all.size(), ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const auto d = DbDeviceFirst(ids[i]);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->ScanIp, ips[i]);
        ASSERT_TRUE(d->TamrixStatus);
        ASSERT_TRUE(d->TamrixSetting);
        EXPECT_TRUE(d->TamrixSetting->contains("sys"));
    }
}

}  // namespace
}  // namespace tamrix
