// Alerts through whole runs of the real executable, with simulated devices
// in the lab and a webhook receiver on the lab's loopback: the settings set
// through the API (an outage of a few seconds is enough here), one device
// unplugged gives exactly one offline message, plugged in again one paired
// recovery; a stop of the program far longer than that gives nothing; a
// receiver that hangs leaves the API and the refresh job answering.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/event.hpp"
#include "process/app_run.hpp"
#include "process/files_moved_back.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "unit/alerts/receiver.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tamrix::testing::TempDir;

const std::vector<std::string> kAddresses = {"10.250.0.3", "10.250.0.4", "10.250.0.5", "10.250.0.6"};

// Sets the alerts through the API as the Settings page does: read, change, put.
void configure(const std::string& hookUrl) {
    Json body = apiData("/api/settings");
    body["alerts"]["offline_after_s"] = 5;
    body["channels"] = Json::array({{{"type", "webhook"}, {"name", "Lab hook"}, {"url", hookUrl}}});
    apiPut("/api/settings", body);
}

std::vector<Json> messages(const alerts::testing::Receiver& hook) {
    std::vector<Json> out;
    for (const auto& r : hook.received()) out.push_back(Json::parse(r.body));
    return out;
}

// A lab with a simulated device at each of kAddresses.
class AlertsProcess : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        lab.emplace(kAddresses);
        for (const auto& a : kAddresses) {
            devices.push_back(std::make_unique<SimulatedDevice>(a));
            ids.push_back(devices.back()->id());
        }
    }

    bool allCheckedAndOnline() const {
        const Json s = deviceStates();
        for (const auto& id : ids)
            if (!checkedAndOnline(s, id)) return false;
        return true;
    }
    // The program's banner, then every device checked and online.
    ::testing::AssertionResult startedWithAllOnline(const AppRun& app) const {
        const std::string first = app.waitForFirstStdoutLine();
        if (first != kBanner) return ::testing::AssertionFailure() << "first line \"" << first << "\"\n" << app.stderrText();
        if (!waitFor(120s, [&] { return allCheckedAndOnline(); })) return ::testing::AssertionFailure() << deviceStates().dump();
        return ::testing::AssertionSuccess();
    }

    std::optional<Lab> lab;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<std::string> ids;
};

TEST_F(AlertsProcess, OneOfflineOnePairedRecoveryNothingForTheProgramsStopAndAHangingReceiverHoldsNothing) {
    alerts::testing::Receiver hook;
    TempDir dir;
    {
        AppRun app(*lab, dir.path().string(), "/nonexistent");
        ASSERT_TRUE(startedWithAllOnline(app));
        configure(hook.url());

        // One unplugged (its address gone from the LAN, so that nothing
        // answers there): one offline message, after the history's rule and
        // the few seconds asked for; nothing else meanwhile.
        lab->ip({"addr", "del", kAddresses[0] + "/32", "dev", "v1"});
        ASSERT_TRUE(waitFor(300s, [&] { return !hook.received().empty(); })) << deviceStates().dump() << app.stderrText();
        std::this_thread::sleep_for(20s);  // one more evaluation at least
        auto got = messages(hook);
        ASSERT_EQ(got.size(), 1u) << Json(got).dump();
        EXPECT_EQ(got[0]["status"], "firing");
        ASSERT_EQ(got[0]["alerts"].size(), 1u);
        EXPECT_EQ(got[0]["alerts"][0]["labels"]["device_id"], ids[0]);
        EXPECT_EQ(got[0]["alerts"][0]["labels"]["alertname"], "TamrixDeviceOffline");

        // Plugged in again: the next refresh run finds it, one paired recovery.
        lab->ip({"addr", "add", kAddresses[0] + "/32", "dev", "v1"});
        ASSERT_TRUE(waitFor(150s, [&] { return hook.received().size() >= 2; })) << deviceStates().dump();
        got = messages(hook);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1]["status"], "resolved");
        EXPECT_EQ(got[1]["alerts"][0]["fingerprint"], got[0]["alerts"][0]["fingerprint"]);

        const Json deliveries = apiData("/api/alerts/deliveries");
        ASSERT_EQ(deliveries.size(), 2u) << deliveries.dump();
        EXPECT_EQ(deliveries[0]["outcome"], "delivered");
        const Json settings = apiData("/api/settings");
        EXPECT_FALSE(settings["channels"][0]["last_delivery"].is_null()) << settings.dump();

        app.signal(SIGINT);
        const auto status = app.waitForExit();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.stderrText();
    }

    // Stopped ten minutes (far longer than the 5 s asked for), devices up:
    // started again, nothing is sent.
    moveTheFilesBack(dir.path(), 600'000);
    alerts::testing::Receiver hanging("/slow");
    hanging.script({{alerts::testing::Receiver::kHang, ""}, {alerts::testing::Receiver::kHang, ""}});
    {
        AppRun app(*lab, dir.path().string(), "/nonexistent");
        ASSERT_TRUE(startedWithAllOnline(app));
        std::this_thread::sleep_for(30s);  // two evaluations at least
        EXPECT_EQ(hook.received().size(), 2u) << Json(messages(hook)).dump();

        // A receiver that never answers: while a message waits on it, the
        // API answers and the refresh job keeps running.
        Json body = apiData("/api/settings");
        body["channels"][0]["url"] = hanging.url();
        apiPut("/api/settings", body);
        const std::string id = body["channels"][0]["id"];
        std::thread test([&] { (void)httpRequest("127.0.0.1", 8081, "POST", "/api/alerts/channels/" + id + "/test"); });
        ASSERT_TRUE(waitFor(30s, [&] { return !hanging.received().empty(); }));
        const std::string before = deviceStates()[ids[1]]["last_seen"];
        for (int i = 0; i < 5; ++i) EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices").status, 200);
        EXPECT_TRUE(waitFor(90s, [&] { return deviceStates()[ids[1]]["last_seen"] != before; })) << "no refresh run ended";
        test.join();
        hanging.release();
        app.signal(SIGINT);
        EXPECT_TRUE(app.waitForExit());
    }
}

// A muted device's outage is sent when the mute ends; every other device
// stopping at once is one "site unreachable" message, and its recovery one.
TEST_F(AlertsProcess, AMutedOutageIsSentWhenTheMuteEndsAndTheWholeSiteDownIsOneMessage) {
    alerts::testing::Receiver hook;
    TempDir dir;
    AppRun app(*lab, dir.path().string(), "/nonexistent");
    ASSERT_TRUE(startedWithAllOnline(app));
    configure(hook.url());

    // Muted until well after the history decides the outage.
    const history::Millis until = history::toMillis(Timestamp::now()) + 220'000;
    const Json mute = {{"device_id", ids[0]}, {"until", history::formatUtc(until)}};
    ASSERT_EQ(httpRequest("127.0.0.1", 8081, "POST", "/api/alerts/mute", "application/json", mute.dump()).status, 200);
    lab->ip({"addr", "del", kAddresses[0] + "/32", "dev", "v1"});
    ASSERT_TRUE(waitFor(240s, [&] { return deviceStates()[ids[0]]["state"] == "offline"; })) << deviceStates().dump();
    EXPECT_TRUE(hook.received().empty()) << "sent while muted";
    ASSERT_TRUE(waitFor(120s, [&] { return !hook.received().empty(); })) << "not sent when the mute ended";
    EXPECT_GE(history::toMillis(Timestamp::now()), until);
    auto got = messages(hook);
    ASSERT_EQ(got.size(), 1u) << Json(got).dump();
    EXPECT_EQ(got[0]["alerts"][0]["labels"]["device_id"], ids[0]);

    // Every other device stops: half the site or more at once.
    for (std::size_t i = 1; i < kAddresses.size(); ++i) lab->ip({"addr", "del", kAddresses[i] + "/32", "dev", "v1"});
    ASSERT_TRUE(waitFor(300s, [&] { return hook.received().size() >= 2; })) << deviceStates().dump();
    std::this_thread::sleep_for(20s);
    got = messages(hook);
    ASSERT_EQ(got.size(), 2u) << Json(got).dump();
    ASSERT_EQ(got[1]["alerts"].size(), 1u) << got[1].dump();
    EXPECT_EQ(got[1]["alerts"][0]["labels"]["alertname"], "TamrixSiteUnreachable");
    EXPECT_EQ(got[1]["status"], "firing");

    // All back: the site's recovery once, and the muted one's paired recovery.
    for (const auto& a : kAddresses) lab->ip({"addr", "add", a + "/32", "dev", "v1"});
    ASSERT_TRUE(waitFor(150s, [&] { return allCheckedAndOnline(); })) << deviceStates().dump();
    std::this_thread::sleep_for(20s);
    got = messages(hook);
    int siteBack = 0, deviceBack = 0;
    for (std::size_t i = 2; i < got.size(); ++i)
        for (const auto& a : got[i]["alerts"]) {
            if (a["status"] != "resolved") continue;
            if (a["labels"]["alertname"] == "TamrixSiteUnreachable") ++siteBack;
            if (a["labels"].value("device_id", "") == ids[0]) ++deviceBack;
        }
    EXPECT_EQ(siteBack, 1) << Json(got).dump();
    EXPECT_EQ(deviceBack, 1) << Json(got).dump();
    app.signal(SIGINT);
    EXPECT_TRUE(app.waitForExit());
}

// A receiver that answers 500, then 200: the message waits in the outbox
// for its retry (a minute), across a restart of the program, and is
// delivered then, once.
TEST_F(AlertsProcess, AMessageARefusingReceiverGotIsDeliveredOnRetryAcrossARestart) {
    alerts::testing::Receiver hook;
    hook.script({{500, "busy"}});
    TempDir dir;
    {
        AppRun app(*lab, dir.path().string(), "/nonexistent");
        ASSERT_TRUE(startedWithAllOnline(app));
        configure(hook.url());
        lab->ip({"addr", "del", kAddresses[0] + "/32", "dev", "v1"});
        ASSERT_TRUE(waitFor(300s, [&] { return !hook.received().empty(); })) << deviceStates().dump();
        ASSERT_TRUE(waitFor(10s, [&] { return !apiData("/api/alerts/deliveries").empty(); }));
        const Json log = apiData("/api/alerts/deliveries");
        EXPECT_EQ(log[0]["outcome"], "retrying") << log.dump();
        EXPECT_EQ(log[0]["status"], 500);
        EXPECT_FALSE(apiData("/api/settings")["channels"][0]["last_error"].is_null());
        app.signal(SIGINT);
        ASSERT_TRUE(app.waitForExit());
    }
    EXPECT_EQ(hook.received().size(), 1u);
    AppRun app(*lab, dir.path().string(), "/nonexistent");
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    ASSERT_TRUE(waitFor(150s, [&] { return hook.received().size() >= 2; })) << app.stderrText();
    std::this_thread::sleep_for(20s);
    const auto got = hook.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, got[0].body) << "the retry is the same message";
    const Json log = apiData("/api/alerts/deliveries");
    EXPECT_EQ(log[0]["outcome"], "delivered") << log.dump();
    EXPECT_EQ(log[0]["attempt"], 2);
    app.signal(SIGINT);
    EXPECT_TRUE(app.waitForExit());
}

}  // namespace
}  // namespace tamrix::process_testing
