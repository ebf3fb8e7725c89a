// When the site applies the online rule on its own: at the end of each
// refresh run and on its periodic tick, without anything else changing. The
// site's clock is moved past the rule's 150 s, so only those two checks can
// turn the device offline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/timestamp.hpp"
#include "history/history.hpp"
#include "simulated_record.hpp"
#include "site/site.hpp"
#include "unit/discovery/discovery_support.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

TEST(SiteOnlineCheck, AppliedAfterEachRefreshRunAndOnEveryTick) {
    struct Case {
        const char* name;
        std::chrono::milliseconds tick;
        bool refreshRun;    // one run of the status job, to its end
        bool cronStarted;   // the scheduler and the periodic check started
        bool offlineAfter;  // the device is offline by the end
    };
    const Case cases[] = {
        {"after a refresh run", std::chrono::hours(1), true, false, true},
        {"on the tick, with no refresh run", 100ms, false, true, true},
        {"neither: the rule waits for one of them", std::chrono::hours(1), false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pattern = (std::filesystem::temp_directory_path() / "tamrix-online-check-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::filesystem::path dir = pattern;
        {
            Site::Options options;
            options.inventory.filePath = (dir / "db.json").string();
            options.scan.addresses = [] { return AddressList{}; };
            // 151 s ahead of the records' time: past the rule as soon as it is applied.
            options.historyClock = [] {
                Timestamp t = Timestamp::now();
                t.unixSeconds += 151;
                return t;
            };
            options.historyTick = c.tick;
            Site site(std::move(options));
            history::History& history = *site.siteHistory();

            // A device last seen now, at an address where nothing answers.
            Device d = devsim::simulatedRecord("relay2pm", discovery_test::refusingAddress());
            d.UpdatedAt = Timestamp::now();
            ASSERT_FALSE(site.inventory().DbDeviceUpsert(d));
            history.flush();
            ASSERT_TRUE(history.state(d.Id).has_value());
            EXPECT_TRUE(history.state(d.Id)->online) << "seen just now";

            if (c.cronStarted) site.CronStart();
            if (c.refreshRun) {
                site.refresher().cronTaskDeviceStatusUpdate();
                site.refresher().waitIdle();
            }
            // The tick's case waits for a few ticks; the others for as long.
            bool offline = false;
            for (int i = 0; i < 20 && !offline; ++i) {
                std::this_thread::sleep_for(50ms);
                history.flush();
                offline = !history.state(d.Id)->online;
            }
            EXPECT_EQ(offline, c.offlineAfter);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

// After a start the recorded devices are unchecked until asked: a scan
// that probed a device's address checks it, answered or not (the others stay
// unchecked), and a refresh run checks every device. None goes offline
// before it was asked, however old its last answer.
TEST(SiteOnlineCheck, DevicesAreUncheckedAfterAStartUntilAScanOrARefreshRunAsksThem) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrix-checked-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string scanned = discovery_test::refusingAddress(), aside = discovery_test::refusingAddress();
    Device inScan = devsim::simulatedRecord("relay2pm", scanned);
    Device outOfScan = devsim::simulatedRecord("plug", aside);
    auto options = [&] {
        Site::Options o;
        o.inventory.filePath = (dir / "db.json").string();
        o.scan.addresses = [&] { return discovery_test::addressesOf({scanned}); };
        o.scan.probe = [](const std::string&) {};  // nobody answers
        // Far past the rule: any evaluation of a checked device finds it silent.
        o.historyClock = [] {
            Timestamp t = Timestamp::now();
            t.unixSeconds += 3600;
            return t;
        };
        o.historyTick = std::chrono::hours(1);
        return o;
    };
    {
        Site first(options());
        inScan.UpdatedAt = outOfScan.UpdatedAt = Timestamp::now();
        ASSERT_FALSE(first.inventory().DbDeviceUpsert(inScan));
        ASSERT_FALSE(first.inventory().DbDeviceUpsert(outOfScan));
        first.siteHistory()->flush();
    }
    Site site(options());
    history::History& history = *site.siteHistory();
    // The records as db.json gave them back: no new answer in them.
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(inScan));
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(outOfScan));
    auto state = [&](const Device& d) {
        history.flush();
        const auto all = history.states();  // waits for the file at the start
        auto it = all.find(d.Id);
        if (it == all.end()) throw std::runtime_error("no state of " + d.Id);
        return it->second;
    };
    EXPECT_FALSE(state(inScan).checked);
    EXPECT_FALSE(state(outOfScan).checked);
    history.evaluate(Timestamp{Timestamp::now().unixSeconds + 3600, 0, 0});
    EXPECT_TRUE(state(inScan).online) << "not asked yet: as it was at the stop";

    EXPECT_EQ(site.LanTamrixScanner().Scan().rfind("scan completed", 0), 0u);
    EXPECT_TRUE(state(inScan).checked) << "its address was probed";
    EXPECT_FALSE(state(inScan).online) << "asked, silent, and an hour past the rule";
    EXPECT_FALSE(state(outOfScan).checked) << "the scan never asked it";
    EXPECT_TRUE(state(outOfScan).online);

    site.refresher().cronTaskDeviceStatusUpdate();
    site.refresher().waitIdle();
    EXPECT_TRUE(state(outOfScan).checked);
    EXPECT_FALSE(state(outOfScan).online);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tamrix
