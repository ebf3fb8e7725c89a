// The LAN scanner against simulated devices on loopback addresses: one scan
// at a time, the 80 s guard, the bound of 24 probes in flight, and what a
// scan stores. The machine's own networks are never scanned here: every
// scanner gets its addresses from the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/scanner.hpp"
#include "discovery_support.hpp"
#include "inventory/inventory.hpp"
#include "log_capture.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using discovery_test::addDevice;
using discovery_test::addressesOf;
using discovery_test::deviceIdAt;
using discovery_test::refusingAddress;
using Clock = lanTamrixScanner::Clock;
using discovery_test::Gate;

// A clock the test moves by hand.
struct ManualClock {
    std::atomic<Clock::rep> ticks{0};
    void advance(Clock::duration d) { ticks += d.count(); }
    std::function<Clock::time_point()> fn() {
        return [this] { return Clock::time_point(Clock::duration(ticks.load())); };
    }
};

class ScannerTest : public discovery_test::SiteTest {};

TEST_F(ScannerTest, RefusesASecondScanWhileOneRuns) {
    Gate gate;
    lanTamrixScanner scanner({[] { return addressesOf({"127.0.0.1"}); }, [&](const std::string& ip) { gate.wait(ip); }, {}, {}, {}, nullptr, {}});
    auto first = std::async(std::launch::async, [&] { return scanner.Scan(); });
    gate.waitForWaiters(1);
    EXPECT_EQ(scanner.Scan(), "scan already in progress");
    gate.open();
    EXPECT_EQ(first.get().rfind("scan completed cost: ", 0), 0u);
}

TEST_F(ScannerTest, RefusesAScanWithin80SecondsOfTheLastCompletion) {
    ManualClock clock;  // starts at the zero reading, which is never too recent
    int probes = 0;
    lanTamrixScanner scanner({[] { return addressesOf({"127.0.0.1"}); }, [&](const std::string&) { ++probes; }, clock.fn(), {}, {}, nullptr, {}});
    EXPECT_EQ(scanner.Scan(), "scan completed cost: 0s");
    const struct { Clock::duration advance; const char* result; } steps[] = {
        {30s, "scan too frequent, please wait"},
        {49s, "scan too frequent, please wait"},  // 79 s: a refusal does not move the mark
        {999ms, "scan too frequent, please wait"},
        {1ms, "scan completed cost: 0s"},         // exactly 80 s
        {81s, "scan completed cost: 0s"},
    };
    for (const auto& s : steps) {
        clock.advance(s.advance);
        EXPECT_EQ(scanner.Scan(), s.result);
    }
    EXPECT_EQ(probes, 3);
}

TEST_F(ScannerTest, ScanWithoutAddressesCompletesAtOnce) {
    lanTamrixScanner scanner({[] { return AddressList{}; }, [](const std::string&) { ADD_FAILURE() << "no probe expected"; }, {}, {}, {}, nullptr, {}});
    const std::string text = scanner.Scan();
    ASSERT_EQ(text.rfind("scan completed cost: ", 0), 0u) << text;
    const std::string cost = text.substr(21);
    EXPECT_TRUE(cost == "0s" || cost.ends_with("ns") || cost.ends_with("µs") || cost.ends_with("ms")) << cost;
    EXPECT_EQ(scanner.Scan(), "scan too frequent, please wait");
}

TEST_F(ScannerTest, KeepsAtMost24ProbesInFlightAndWaitsForAll) {
    devsim::Simulator sim;
    devsim::DeviceSetup slow;
    slow.modes = {devsim::Mode::Slow};
    slow.slowDelay = 250ms;  // each of a probe's three queries takes this long
    std::vector<std::string> ips;
    for (int i = 0; i < 60; ++i) ips.push_back(addDevice(sim, slow));
    sim.start();

    std::atomic<int> inFlight{0}, peak{0};
    lanTamrixScanner scanner({[&] { return addressesOf(ips); },
                              [&](const std::string& ip) {
                                  const int now = ++inFlight;
                                  for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
                                  }
                                  tamrixDeviceDiscovery(ip);
                                  --inFlight;
                              },
                              {}, {}, {}, nullptr, {}});
    EXPECT_EQ(scanner.Scan().rfind("scan completed cost: ", 0), 0u);

    // Counted around the probe itself: the simulator's open-connection peak
    // also counts connections the client has closed but the server has not
    // yet seen close, so it can read one or two above the number in flight.
    EXPECT_EQ(peak.load(), 24);
    // Every probe had ended when Scan returned.
    EXPECT_EQ(inFlight.load(), 0);
    EXPECT_EQ(DbDeviceAll().size(), 60u);
    for (const auto& ip : ips) {
        EXPECT_EQ(sim.requests(ip).size(), 3u) << ip;
        auto d = DbDeviceFirst(deviceIdAt(ip));
        ASSERT_TRUE(d) << ip;
        EXPECT_EQ(d->ScanIp, ip);
    }
}

TEST_F(ScannerTest, StoresWhatEachAddressAnswers) {
    devsim::Simulator sim;
    const std::string device = addDevice(sim);
    const std::string infoOnly = addDevice(sim, {devsim::Mode::InfoOnly});
    const std::string notADevice = addDevice(sim, {devsim::Mode::NotADevice});
    const std::string refused = refusingAddress();
    sim.start();

    LogCapture log;
    lanTamrixScanner scanner({[&] { return addressesOf({device, infoOnly, notADevice, refused}); }, probeIntoInventory(), {}, {}, {}, nullptr, {}});
    EXPECT_EQ(scanner.Scan().rfind("scan completed cost: ", 0), 0u);

    const auto all = DbDeviceAll();
    EXPECT_EQ(all.size(), 2u);

    auto d = DbDeviceFirst(deviceIdAt(device));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ScanIp, device);
    EXPECT_EQ(d->Model, devsim::DeviceModel("relay2pm", device).info()["model"].get<std::string>());
    EXPECT_GT(d->Gen, 0);
    ASSERT_TRUE(d->TamrixStatus);
    ASSERT_TRUE(d->TamrixSetting);
    EXPECT_TRUE(d->TamrixStatus->contains("sys"));
    EXPECT_TRUE(d->TamrixSetting->contains("sys"));
    EXPECT_TRUE(d->CreatedAt.isZero());
    EXPECT_FALSE(d->UpdatedAt.isZero());

    // Answered who it is, refused the rest: stored with both objects null.
    auto i = DbDeviceFirst(deviceIdAt(infoOnly));
    ASSERT_TRUE(i);
    EXPECT_EQ(i->TamrixStatus, nullptr);
    EXPECT_EQ(i->TamrixSetting, nullptr);

    // A server that answers "{}" has no device id: nothing is stored.
    EXPECT_EQ(log.count("ERROR failed to upsert device id=\"\" error=\"device id cannot be empty\""), 1u)
        << ::testing::PrintToString(log.lines());
    // Failed queries are DEBUG during a scan, so nothing else is printed.
    EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
}

TEST_F(ScannerTest, ADeviceFoundAtANewAddressReplacesItsRecord) {
    devsim::Simulator sim;
    const std::string now = addDevice(sim);
    const std::string gone = refusingAddress();  // a known device that no longer answers
    sim.start();

    Device moved;
    moved.Id = deviceIdAt(now);
    moved.ScanIp = "127.1.2.3";
    moved.Model = "old-model";
    moved.TamrixStatus = discovery_test::object(R"({"old":true})");
    moved.CreatedAt = *parseRfc3339("2024-01-02T03:04:05Z");
    Device silent;
    silent.Id = deviceIdAt(gone);
    silent.ScanIp = gone;
    silent.TamrixStatus = discovery_test::object(R"({"kept":true})");
    ASSERT_FALSE(DbDeviceUpsert(moved));
    ASSERT_FALSE(DbDeviceUpsert(silent));

    lanTamrixScanner scanner({[&] { return addressesOf({now, gone}); }, probeIntoInventory(), {}, {}, {}, nullptr, {}});
    scanner.Scan();

    auto d = DbDeviceFirst(moved.Id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ScanIp, now);
    EXPECT_NE(d->Model, "old-model");
    EXPECT_FALSE(d->TamrixStatus->contains("old"));
    EXPECT_TRUE(d->CreatedAt.isZero());

    auto s = DbDeviceFirst(silent.Id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ScanIp, gone);
    EXPECT_TRUE(s->TamrixStatus->contains("kept"));
}

// ---- the site's scanner, its job and its route ------------------------------

TEST_F(ScannerTest, FirstScanRunsOnItsOwnTaskAndTheScanJobRespectsTheGuard) {
    devsim::Simulator sim;
    const std::string device = addDevice(sim);
    sim.start();
    scanAddresses([device] { return addressesOf({device}); });

    LogCapture log;
    site().startFirstScan();
    const auto limit = Clock::now() + 30s;
    while (!log.has("cronTaskDeviceScanLan completed")) {
        ASSERT_LT(Clock::now(), limit) << "first scan did not complete";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(log.has("INFO cronTaskDeviceScanLan completed message=\"scan completed cost: "))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(DbDeviceFirst(deviceIdAt(device)));

    cronTaskDeviceScanLan(site().LanTamrixScanner());  // right after the first scan: refused, and said so
    EXPECT_TRUE(log.has("INFO cronTaskDeviceScanLan completed message=\"scan too frequent, please wait\""))
        << ::testing::PrintToString(log.lines());
}

// Stopping the program cuts a scan short: the probes in flight end, no new
// one starts, and the scan says so instead of claiming it completed.
TEST_F(ScannerTest, StopStartsNoNewProbeAndSaysTheScanWasCutShort) {
    Gate gate;
    std::atomic<int> probes{0};
    std::vector<std::string> ips;
    for (int i = 1; i <= 200; ++i) ips.push_back("127.0.3." + std::to_string(i));
    scanAddresses([&] { return addressesOf(ips); });
    scanProbe([&](const std::string& ip) {
        ++probes;
        gate.wait(ip);
    });

    LogCapture log;
    lanTamrixScanner& scanner = site().LanTamrixScanner();
    auto scan = std::async(std::launch::async, [&] { return scanner.Scan(); });
    gate.waitForWaiters(maxConcurrent);
    EXPECT_TRUE(scanner.progress().running);
    EXPECT_EQ(scanner.progress().total, 200u);

    scanner.requestStop();
    gate.open();
    const std::string text = scan.get();
    EXPECT_EQ(text.rfind("scan cut short cost: ", 0), 0u) << text;
    EXPECT_EQ(probes.load(), static_cast<int>(maxConcurrent));
    EXPECT_FALSE(scanner.progress().running);
    EXPECT_EQ(scanner.progress().probed, maxConcurrent);
    EXPECT_TRUE(log.has("INFO scan cut short probed=24 addresses=200")) << ::testing::PrintToString(log.lines());
    // And no scan starts any more.
    EXPECT_EQ(scanner.Scan().rfind("scan cut short cost: ", 0), 0u);
    EXPECT_EQ(probes.load(), static_cast<int>(maxConcurrent));
}

TEST_F(ScannerTest, ScanRouteAnswers200WhateverTheScannerSays) {
    Gate gate;
    scanAddresses([] { return addressesOf({"127.0.0.1"}); });
    scanProbe([&](const std::string& ip) { gate.wait(ip); });
    discovery_test::ApiServer api(site());

    auto first = std::async(std::launch::async, [&] { return api.get("/api/devices/scan"); });
    gate.waitForWaiters(1);
    EXPECT_EQ(api.get("/api/devices/scan"),
              (std::pair<unsigned, std::string>{200, R"({"code":200,"data":"scan already in progress"})"}));
    gate.open();
    const auto [status, body] = first.get();
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(body.rfind(R"({"code":200,"data":"scan completed cost: )", 0), 0u) << body;
    EXPECT_EQ(api.get("/api/devices/scan"),
              (std::pair<unsigned, std::string>{200, R"({"code":200,"data":"scan too frequent, please wait"})"}));
}

}  // namespace
}  // namespace tamrix
