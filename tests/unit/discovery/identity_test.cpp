// Ids that are themselves the fault, with simulated devices: one whose id
// changes at every answer adds at most 3 records a day, then its address is
// skipped with one WARN; two that report one id from two addresses leave the
// record where it is and make one id_conflict event per pair and day.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "discovery/identity_guard.hpp"
#include "discovery_support.hpp"
#include "history/history.hpp"
#include "log_capture.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix {
namespace {

using discovery_test::addDevice;
using discovery_test::addressesOf;
using discovery_test::deviceIdAt;
using devsim::Mode;

TEST(IdentityGuard, NewRecordsPerAddressAndDayAndConflictsOncePerPairAndDay) {
    std::int64_t day = 100;
    std::vector<std::string> told;
    IdentityGuard guard({[&] { return day; }, [&](const std::string& id, const std::string& a, const std::string& b) {
                             told.push_back(id + " " + a + " " + b);
                         }});
    LogCapture log;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(guard.mayAddRecord("10.0.0.1", "id" + std::to_string(i)));
    EXPECT_TRUE(guard.mayAddRecord("10.0.0.2", "other")) << "each address has its own share";
    EXPECT_FALSE(guard.skipped("10.0.0.1"));
    EXPECT_FALSE(guard.mayAddRecord("10.0.0.1", "id3"));
    EXPECT_TRUE(guard.skipped("10.0.0.1"));
    EXPECT_FALSE(guard.mayAddRecord("10.0.0.1", "id4"));
    EXPECT_EQ(log.count("WARN device reports a new id at every answer, its address is skipped until tomorrow ip=10.0.0.1 id=id3 new_records=3"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("new id at every answer"), 1u);

    guard.conflict("x", "10.0.0.5", "10.0.0.6");
    guard.conflict("x", "10.0.0.5", "10.0.0.6");
    guard.conflict("x", "10.0.0.5", "10.0.0.7");  // another pair
    EXPECT_EQ(told, (std::vector<std::string>{"x 10.0.0.5 10.0.0.6", "x 10.0.0.5 10.0.0.7"}));
    EXPECT_EQ(log.count("WARN two devices report the same id, the record stays at its address id=x ip=10.0.0.5 other_ip=10.0.0.6"), 1u);

    ++day;  // the next day: the address is asked again, the pair told again
    EXPECT_FALSE(guard.skipped("10.0.0.1"));
    EXPECT_TRUE(guard.mayAddRecord("10.0.0.1", "id5"));
    guard.conflict("x", "10.0.0.5", "10.0.0.6");
    EXPECT_EQ(told.size(), 3u);
}

// A site of its own that scans the given addresses with the real probe (and
// its guard), on a clock that lets every scan run.
struct ScanningSite {
    testing::TempDir dir;
    std::vector<std::string> addresses;
    lanTamrixScanner::Clock::time_point now{};
    Site site;

    ScanningSite() : site(options(*this)) {}
    static Site::Options options(ScanningSite& self) {
        Site::Options o;
        o.inventory.filePath = self.dir / "db.json";
        o.periodicSave = false;
        o.scan.addresses = [&self] { return addressesOf(self.addresses); };
        o.scan.now = [&self] { return self.now += std::chrono::minutes(2); };
        return o;
    }
    void scan() { ASSERT_EQ(site.LanTamrixScanner().Scan().rfind("scan completed", 0), 0u); }
    std::vector<history::Event> events(history::EventKind kind) {
        site.siteHistory()->flush();
        history::EventQuery q;
        q.kindMask = 1 << static_cast<int>(kind);
        auto page = site.siteHistory()->events(q);
        EXPECT_TRUE(page) << page.error().message();
        return page ? *page : std::vector<history::Event>{};
    }
};

TEST(IdentityFaults, DeviceWhoseIdChangesAtEveryAnswerAddsThreeRecordsThenItsAddressIsSkipped) {
    devsim::Simulator sim;
    devsim::DeviceSetup flipping;
    flipping.modes = {Mode::IdFlip};
    const std::string ip = addDevice(sim, flipping);
    sim.start();
    LogCapture log;
    ScanningSite s;
    s.addresses = {ip};
    for (int i = 0; i < 3; ++i) s.scan();
    std::set<std::string> ids;
    for (const Device& d : s.site.inventory().DbDeviceAllWithoutObjects()) {
        EXPECT_EQ(d.ScanIp, ip);
        ids.insert(d.Id);
    }
    EXPECT_EQ(ids.size(), 3u) << "three scans, three ids";

    for (int i = 0; i < 5; ++i) s.scan();
    EXPECT_EQ(s.site.inventory().DbDeviceAllWithoutObjects().size(), 3u) << "no record beyond the day's three";
    EXPECT_EQ(log.count("WARN device reports a new id at every answer, its address is skipped until tomorrow ip=" + ip), 1u)
        << ::testing::PrintToString(log.lines());
    // Skipped: the scans after the refusal ask the address nothing, and
    // neither does the refresh.
    const std::size_t asked = sim.requests(ip).size();
    s.scan();
    s.site.refresher().cronTaskDeviceStatusUpdate();
    s.site.refresher().waitIdle();
    EXPECT_EQ(sim.requests(ip).size(), asked);
    EXPECT_EQ(s.events(history::EventKind::Discovered).size(), 3u);
}

TEST(IdentityFaults, TwoDevicesWithOneIdMakeOneConflictEventAndNoMoves) {
    devsim::Simulator sim;
    const std::string first = addDevice(sim);
    devsim::DeviceSetup twin;
    twin.idAddress = first;
    const std::string second = addDevice(sim, twin);
    sim.start();
    const std::string id = deviceIdAt(first);

    LogCapture log;
    ScanningSite s;
    s.addresses = {first};
    s.scan();
    s.addresses = {first, second};
    for (int i = 0; i < 5; ++i) s.scan();

    const auto record = s.site.inventory().DbDeviceFirst(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ScanIp, first) << "the record stays with the device that had it";
    EXPECT_EQ(s.site.inventory().DbDeviceAllWithoutObjects().size(), 1u);
    EXPECT_TRUE(s.events(history::EventKind::AddressChanged).empty());
    const auto conflicts = s.events(history::EventKind::IdConflict);
    ASSERT_EQ(conflicts.size(), 1u) << "one event per pair and day";
    EXPECT_EQ(conflicts[0].deviceId, id);
    EXPECT_EQ(conflicts[0].details["address"], first);
    EXPECT_EQ(conflicts[0].details["other_address"], second);
    EXPECT_EQ(log.count("WARN two devices report the same id, the record stays at its address id=" + id + " ip=" + first +
                        " other_ip=" + second),
              1u)
        << ::testing::PrintToString(log.lines());

    // The first device gone: the second is the one that has the id now, and
    // the record moves to it.
    sim.stop();
    devsim::Simulator moved;
    ASSERT_FALSE(moved.add(second, twin));
    moved.start();
    s.scan();
    EXPECT_EQ(s.site.inventory().DbDeviceFirst(id)->ScanIp, second);
    EXPECT_EQ(s.events(history::EventKind::AddressChanged).size(), 1u);
}

}  // namespace
}  // namespace tamrix
