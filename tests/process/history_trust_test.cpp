// The site's history through whole runs of the real executable, with
// simulated devices in the lab: the program's own downtime is no outage (an
// orderly stop and a kill alike), an outage starts at the device's last
// answer and every view agrees on it, and devices are retired and restored
// through the API, by hand and by answering again.
//
// A long stop is made by moving every time the files hold back by ten
// minutes while the program is not running (its files are all it knows of
// the past). One device sits outside the scanned LAN, so only the refresh
// job, a minute after the start, asks it: until then it is unchecked.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/timestamp.hpp"
#include "history/event.hpp"
#include "process/app_run.hpp"
#include "process/files_moved_back.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using history::Millis;
using tamrix::testing::TempDir;

// Only the refresh job reaches this one: a /32 beside the LAN.
const std::string kAsideAddress = "10.251.0.2";
// The first scan finds this one at once.
const std::string kLanAddress = "10.250.0.3";
constexpr Millis kShiftMs = 600'000;

Millis millisOf(const std::string& rfc3339) {
    auto t = parseRfc3339(rfc3339);
    if (!t.ok()) throw std::runtime_error("not a time: " + rfc3339);
    return history::toMillis(*t);
}

Json events(const std::string& kinds) { return apiData("/api/events?limit=1000&kinds=" + kinds)["events"]; }

Json putRetired(const std::vector<std::string>& ids, bool retired) {
    return apiPut("/api/annotations", {{"ids", ids}, {"set", {{"retired", retired}}}});
}

// The program's stops and starts, newest first: {kind, time, details}.
Json monitoring() { return events("monitoring_stopped,monitoring_started"); }

// The device's availability of the last day holds a no_data span exactly
// from `from` to `to`.
bool hasNoDataSpan(const std::string& id, const std::string& from, const std::string& to) {
    const Json a = apiData("/api/devices/" + id + "/history?days=1")["availability"];
    for (const auto& iv : a["intervals"])
        if (iv["state"] == "no_data" && iv["from"] == from && iv["to"] == to) return true;
    return false;
}

class HistoryTrust : public LabTest {};

TEST_F(HistoryTrust, StopsAndKillsAreNoOutagesOutagesStartAtTheLastAnswerAndRetiredDevicesComeBack) {
    Lab lab({kAsideAddress, kLanAddress});
    SimulatedDevice aside(kAsideAddress), lan(kLanAddress);
    const std::string A = aside.id(), B = lan.id();
    TempDir dir;
    dir.writeFile("db.json", R"({")" + A + R"(":{"id":")" + A + R"(","scan_ip":")" + kAsideAddress + R"("}})",
                  fs::perms::owner_read | fs::perms::owner_write);

    // A first run: both devices answer (the aside one at the first refresh run).
    {
        AppRun app(lab, dir.path().string(), "/nonexistent");
        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        ASSERT_TRUE(waitFor(120s, [&] {
            const Json s = deviceStates();
            return checkedAndOnline(s, A) && checkedAndOnline(s, B);
        })) << deviceStates().dump() << app.stderrText();
        ASSERT_TRUE(app.waitForStderr("failed to open default browser")) << app.stderrText();
        app.signal(SIGINT);
        const auto status = app.waitForExit();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.stderrText();
    }
    moveTheFilesBack(dir.path(), kShiftMs);
    // The first run's own transitions (the aside device, offline from its
    // record until its first answer): nothing may add to them but the unplug.
    std::size_t transitions = 0;

    // Stopped ten minutes, far beyond the 150 s rule: started again, nothing
    // goes offline, the aside device keeps its state unchecked until the
    // refresh run asks it, and the stopped time is no data.
    {
        AppRun app(lab, dir.path().string(), "/nonexistent");
        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        transitions = events("offline,online").size();
        const Json first = deviceStates();
        EXPECT_EQ(first[A]["state"], "online") << first.dump();
        EXPECT_EQ(first[A]["checked"], false) << first.dump();
        const Json runs = monitoring();
        ASSERT_EQ(runs.size(), 3u) << runs.dump();
        EXPECT_EQ(runs[0]["kind"], "monitoring_started");
        EXPECT_EQ(runs[0]["details"], Json({{"clean_stop", true}}));
        EXPECT_EQ(runs[1]["kind"], "monitoring_stopped");
        EXPECT_EQ(runs[1]["device_id"], "");
        EXPECT_GE(millisOf(runs[0]["time"]) - millisOf(runs[1]["time"]), kShiftMs);
        EXPECT_TRUE(hasNoDataSpan(A, runs[1]["time"], runs[0]["time"]));
        EXPECT_TRUE(hasNoDataSpan(B, runs[1]["time"], runs[0]["time"]));

        ASSERT_TRUE(waitFor(120s, [&] { return deviceStates()[A]["checked"] == true; })) << deviceStates().dump();
        EXPECT_TRUE(checkedAndOnline(deviceStates(), A));
        EXPECT_TRUE(checkedAndOnline(deviceStates(), B));
        EXPECT_EQ(events("offline,online").size(), transitions) << events("offline,online").dump();
        const Json a = apiData("/api/devices/" + B + "/history?days=1")["availability"];
        EXPECT_DOUBLE_EQ(a["online_ratio"].get<double>(), 1.0) << a.dump();
        EXPECT_LT(a["known_ms"].get<long>(), 86'400'000 - kShiftMs) << "the stop is not known time";

        app.signal(SIGKILL);
        ASSERT_TRUE(app.waitForExit());
    }
    moveTheFilesBack(dir.path(), kShiftMs);

    // Killed, then ten minutes later started again: the stop is recorded at
    // the start, dated at the last moment the history wrote, and not as an
    // orderly one; still no outage.
    AppRun app(lab, dir.path().string(), "/nonexistent");
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    EXPECT_EQ(deviceStates()[A]["checked"], false);
    const Json runs = monitoring();
    ASSERT_EQ(runs.size(), 5u) << runs.dump();
    EXPECT_EQ(runs[0]["kind"], "monitoring_started");
    EXPECT_EQ(runs[0]["details"], Json({{"clean_stop", false}}));
    EXPECT_EQ(runs[1]["kind"], "monitoring_stopped");
    EXPECT_GE(millisOf(runs[0]["time"]) - millisOf(runs[1]["time"]), kShiftMs);
    EXPECT_GT(millisOf(runs[1]["time"]), millisOf(runs[2]["time"])) << "after the killed run's start";
    EXPECT_TRUE(hasNoDataSpan(A, runs[1]["time"], runs[0]["time"]));

    // Both retired at once; the one on the LAN restored by hand, the aside
    // one restores itself when the refresh run finds it answering.
    ASSERT_TRUE(waitFor(60s, [&] { return deviceStates()[B]["checked"] == true; })) << deviceStates().dump();
    EXPECT_EQ(putRetired({A, B, "000000000000"}, true), Json({{"changed", 2}, {"unknown", {"000000000000"}}}));
    {
        const Json notes = apiData("/api/annotations");
        EXPECT_EQ(notes.size(), 2u) << notes.dump();
        EXPECT_EQ(notes[A]["retired"], true);
        const Json s = deviceStates();
        EXPECT_EQ(s[A]["retired"], true);
        EXPECT_EQ(s[B]["retired"], true);
        const std::string metrics = httpGet("127.0.0.1", 8081, "/metrics").body;
        EXPECT_NE(metrics.find("tamrix_devices{state=\"retired\"} 2\n"), std::string::npos) << metrics;
        EXPECT_EQ(metrics.find("tamrix_device_up{device_id=\"" + B + "\"}"), std::string::npos) << metrics;
        EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices/export?format=json").body, "[]");
        EXPECT_EQ(Json::parse(httpGet("127.0.0.1", 8081, "/api/devices/export?format=json&status=retired").body).size(), 2u);
    }
    EXPECT_EQ(putRetired({B}, false), Json({{"changed", 1}, {"unknown", Json::array()}}));

    // Unplugged after its answer: offline 150 s after the later of its last
    // answer and the start, dated at that answer, and every view agrees.
    const std::string lastAnswer = deviceStates()[B]["last_seen"];
    lan.unplug();
    ASSERT_TRUE(waitFor(240s, [&] { return deviceStates()[B]["state"] == "offline"; })) << deviceStates().dump();
    const Json offline = apiData("/api/events?kinds=offline&device=" + B)["events"];
    ASSERT_EQ(offline.size(), 1u) << offline.dump();
    const Millis last = millisOf(lastAnswer);
    EXPECT_LE(std::abs(millisOf(offline[0]["time"]) - last), 1000) << offline.dump();
    EXPECT_GE(millisOf(offline[0]["details"]["decided_at"]) - last, 150'000) << offline.dump();
    const Json s = deviceStates();
    EXPECT_LE(std::abs(millisOf(s[B]["since"]) - last), 1000) << s.dump();
    const Json exported = Json::parse(httpGet("127.0.0.1", 8081, "/api/devices/export?format=json&status=offline").body);
    ASSERT_EQ(exported.size(), 1u) << exported.dump();
    EXPECT_LE(std::abs(millisOf(exported[0]["offline_since"]) - last), 1000) << exported.dump();
    const std::string csv = httpGet("127.0.0.1", 8081, "/api/devices/export?status=offline").body;
    std::istringstream rows(csv);
    std::string header, row;
    std::getline(rows, header);
    std::getline(rows, row);
    EXPECT_NE(row.find(history::formatUtc(millisOf(s[B]["since"]))), std::string::npos) << csv;
    const std::string metrics = httpGet("127.0.0.1", 8081, "/metrics").body;
    const std::string seenLine = "tamrix_device_last_seen_timestamp_seconds{device_id=\"" + B + "\"} ";
    const auto at = metrics.find(seenLine);
    ASSERT_NE(at, std::string::npos) << metrics;
    const double seenSeconds = std::stod(metrics.substr(at + seenLine.size()));
    EXPECT_LE(std::abs(seenSeconds * 1000 - static_cast<double>(last)), 1000.0) << metrics;
    EXPECT_NE(metrics.find("tamrix_device_up{device_id=\"" + B + "\"} 0\n"), std::string::npos) << metrics;

    // The aside device answered the refresh runs of this start: restored by itself.
    ASSERT_TRUE(waitFor(120s, [&] { return !deviceStates()[A].contains("retired"); })) << deviceStates().dump();
    const Json restored = apiData("/api/events?kinds=retired,restored&device=" + A)["events"];
    ASSERT_EQ(restored.size(), 2u) << restored.dump();
    EXPECT_EQ(restored[0]["kind"], "restored");
    EXPECT_EQ(restored[0]["details"], Json({{"by", "answer"}}));
    const Json ofB = apiData("/api/events?kinds=retired,restored&device=" + B)["events"];
    ASSERT_EQ(ofB.size(), 2u) << ofB.dump();
    EXPECT_EQ(ofB[0]["details"], Json({{"by", "operator"}}));
    // Only the unplugged device's outage, across three starts.
    EXPECT_EQ(events("offline,online").size(), transitions + 1) << events("offline,online").dump();

    app.signal(SIGINT);
    EXPECT_TRUE(app.waitForExit());
}

}  // namespace
}  // namespace tamrix::process_testing
