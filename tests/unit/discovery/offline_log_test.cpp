// What is written of a device that stays offline: the first failure as
// always, then one line an hour with the count of failures since the last
// line, and one INFO line when it answers again; by the log itself on a
// clock the test moves, and through the refresh of a real address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "discovery/offline_log.hpp"
#include "discovery_support.hpp"
#include "log_capture.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using discovery_test::addDevice;
using discovery_test::refusingAddress;
using devsim::Mode;

TEST(OfflineLog, OneLineAnHourWithTheCountAndOneWhenTheDeviceAnswersAgain) {
    // Each step: minutes since the start, the address, whether it answered,
    // and the line written then (empty: none).
    struct Step {
        int minute;
        const char* ip;
        bool answered;
        std::string line;
    };
    const std::string fail = "ERROR failed to get device info ip=";
    const std::string err = " error=\"connection refused\"";
    const std::vector<Step> steps = {
        {0, "10.0.0.1", false, fail + "10.0.0.1" + err},
        {1, "10.0.0.1", false, ""},
        {0, "10.0.0.2", false, fail + "10.0.0.2" + err},  // another device has its own hour
        {59, "10.0.0.1", false, ""},
        {60, "10.0.0.1", false, fail + "10.0.0.1" + err + " failures=3"},
        {61, "10.0.0.2", false, fail + "10.0.0.2" + err + " failures=1"},
        {90, "10.0.0.1", false, ""},
        {119, "10.0.0.1", false, ""},
        {120, "10.0.0.1", false, fail + "10.0.0.1" + err + " failures=3"},
        {121, "10.0.0.1", true, "INFO device answers again ip=10.0.0.1 failures=7"},
        {122, "10.0.0.1", true, ""},                       // answering is said once
        {123, "10.0.0.1", false, fail + "10.0.0.1" + err},  // a new outage starts afresh
        {124, "10.0.0.3", true, ""},                       // never failed: nothing to say
    };
    OfflineLog::Clock::time_point now{};
    OfflineLog offline([&] { return now; });
    LogCapture log;
    const Error refused("connection refused");
    std::size_t seen = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.minute) + " " + s.ip);
        now = OfflineLog::Clock::time_point{} + std::chrono::minutes(s.minute);
        if (s.answered) offline.answered(s.ip);
        else offline.failed(s.ip, refused);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), seen + (s.line.empty() ? 0 : 1)) << ::testing::PrintToString(lines);
        if (!s.line.empty()) {
            // After the local date and time prefix.
            EXPECT_EQ(lines.back().substr(20), s.line + "\n");
        }
        seen = lines.size();
    }
}

class OfflineRefreshTest : public discovery_test::SiteTest {};

TEST_F(OfflineRefreshTest, DeviceThatStaysOfflineIsWrittenOnceAndOnceMoreWhenItAnswers) {
    devsim::Simulator sim;
    // The information query fails twice (four attempts each), then answers.
    std::vector<Mode> modes(8, Mode::Http404);
    modes.push_back(Mode::Normal);
    const std::string comesBack = addDevice(sim, modes);
    sim.start();
    const std::string staysAway = refusingAddress();
    LogCapture log;
    for (int run = 0; run < 5; ++run) {
        fetchUpdateDeviceStatusAndConfig(staysAway);
        fetchUpdateDeviceStatusAndConfig(comesBack);
    }
    EXPECT_EQ(log.count("ERROR failed to get device info ip=" + staysAway + " "), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("ERROR failed to get device info ip=" + comesBack + " "), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("INFO device answers again ip=" + comesBack + " failures=2"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("device answers again ip=" + staysAway), 0u);
}

}  // namespace
}  // namespace tamrix
