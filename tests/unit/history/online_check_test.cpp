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

}  // namespace
}  // namespace tamrix
