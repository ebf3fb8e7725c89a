// The real executable from start to exit, each run inside a lab namespace of
// its own: banner, browser, the shutdown paths and the inventory save.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

using namespace std::chrono_literals;
using std::filesystem::perms;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

// The date-and-time prefix of every log line.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto end = text.find('\n', begin);
        out.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return out;
}

// Index of the first line matching `pattern` in full, or -1.
long lineIndex(const std::vector<std::string>& all, const std::string& pattern) {
    const std::regex re(pattern);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (std::regex_match(all[i], re)) return static_cast<long>(i);
    return -1;
}

std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 1500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(20ms);
    return readFile(path);
}

bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class Lifecycle : public LabTest {
protected:
    // A working directory with db.json holding `inventory`, and a stand-in
    // for the system's browser opener that records what it was asked to open.
    struct Work {
        TempDir dir;
        std::string bin = dir / "bin";
        std::string openedUrl = dir / "opened-url";

        explicit Work(const std::string& inventory) {
            dir.writeFile("db.json", inventory, perms::owner_read | perms::owner_write);
            dir.writeFile("bin/xdg-open",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + openedUrl + ".tmp && /bin/mv " + openedUrl +
                              ".tmp " + openedUrl + "\n",
                          perms::owner_all);
        }
        std::string path() const { return dir.path().string(); }
        std::string inventoryFile() const { return readFile(dir / "db.json"); }
    };

    // One device at a LAN address where nothing answers, written compactly so
    // that a saved file (indented) is told apart from the one given.
    static constexpr const char* kOneDevice = R"({"0a1b2c3d4e5f":{"id":"0a1b2c3d4e5f","scan_ip":"10.250.0.9"}})";
};

TEST_F(Lifecycle, SignalStopsServingThenTheSchedulerThenSavesTheInventory) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        Work work(kOneDevice);
        AppRun app(lab, work.path(), work.bin);

        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        const HttpReply reply = httpGet("127.0.0.1", 8081, "/api/devices");
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("\"id\":\"0a1b2c3d4e5f\""), std::string::npos) << reply.body;
        EXPECT_EQ(waitForFile(work.openedUrl), "http://127.0.0.1:8081/\n");

        app.signal(c.signal);
        EXPECT_TRUE(exitedWithZero(app.waitForExit()));

        const auto err = lines(app.stderrText());
        const long shuttingDown = lineIndex(err, kStamp + "INFO shutting down signal=" + c.name);
        const long cronStopped = lineIndex(err, kStamp + R"(\[cron\] stopped)");
        EXPECT_GE(shuttingDown, 0) << app.stderrText();
        EXPECT_GT(cronStopped, shuttingDown) << app.stderrText();
        EXPECT_EQ(lineIndex(err, ".*server shutdown failed.*"), -1) << app.stderrText();

        // Standard output holds the banner and access-log lines only; every
        // log line went to standard error.
        const auto out = lines(app.stdoutText());
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], kBanner);
        EXPECT_EQ(lineIndex(out, kStamp + ".*"), -1) << app.stdoutText();
        EXPECT_EQ(lineIndex(err, ".*server starting.*"), -1) << app.stderrText();

        const std::string saved = work.inventoryFile();
        EXPECT_NE(saved.find("\n    \"0a1b2c3d4e5f\": {"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"scan_ip\": \"10.250.0.9\""), std::string::npos) << saved;
    }
}

// A stop while the first scan still has a /22 of silent addresses ahead: the
// scan starts no new probe, says it was cut short, and the inventory is saved
// once the probes in flight have ended (instead of after the whole scan).
TEST_F(Lifecycle, SignalDuringAScanCutsItShortAndSavesTheInventory) {
    Lab lab;
    lab.ip({"addr", "add", "10.251.0.1/22", "dev", "v0"});
    Work work(kOneDevice);
    AppRun app(lab, work.path(), work.bin);
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    std::this_thread::sleep_for(1s);  // the scan is under way: its first probes are in flight

    const auto signalled = std::chrono::steady_clock::now();
    app.signal(SIGINT);
    EXPECT_TRUE(exitedWithZero(app.waitForExit(30s)));
    // A figure, not a check: how long the stop took with the scan under way.
    const std::chrono::duration<double> stopTook = std::chrono::steady_clock::now() - signalled;
    std::printf("stop during a /22 scan: exit with the inventory saved after %.2f s\n", stopTook.count());
    RecordProperty("stop_seconds", std::to_string(stopTook.count()));
    const auto err = lines(app.stderrText());
    const long shuttingDown = lineIndex(err, kStamp + "INFO shutting down signal=interrupt");
    const long cutShort = lineIndex(err, kStamp + R"(INFO scan cut short probed=\d+ addresses=1036)");
    const long reported = lineIndex(err, kStamp + R"(INFO cronTaskDeviceScanLan completed message="scan cut short cost: .*")");
    const long cronStopped = lineIndex(err, kStamp + R"(\[cron\] stopped)");
    EXPECT_GE(shuttingDown, 0) << app.stderrText();
    EXPECT_GT(cutShort, shuttingDown) << app.stderrText();
    EXPECT_GT(reported, shuttingDown) << app.stderrText();
    EXPECT_GT(cronStopped, shuttingDown) << app.stderrText();
    EXPECT_NE(work.inventoryFile().find("\n    \"0a1b2c3d4e5f\": {"), std::string::npos) << work.inventoryFile();
}

TEST_F(Lifecycle, TakenPortFallsBackToAnotherLoopbackPortSilently) {
    Lab lab;
    PortHolder other("127.0.0.1", 8081);
    Work work("{}");
    AppRun app(lab, work.path(), work.bin);

    const std::string banner = app.waitForFirstStdoutLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(banner, m, std::regex(R"(server starting at http://127\.0\.0\.1:(\d+)/)")))
        << banner << "\n" << app.stderrText();
    const int port = std::stoi(m[1]);
    EXPECT_NE(port, 8081);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/api/devices").status, 200);
    EXPECT_EQ(waitForFile(work.openedUrl), "http://127.0.0.1:" + std::to_string(port) + "/\n");

    app.signal(SIGINT);
    EXPECT_TRUE(exitedWithZero(app.waitForExit()));
    EXPECT_EQ(app.stderrText().find("bind"), std::string::npos) << app.stderrText();
}

TEST_F(Lifecycle, NoLoopbackAddressMeansNoServerButTheInventoryIsStillSaved) {
    Lab lab;
    lab.dropLoopbackAddress();
    Work work(kOneDevice);
    AppRun app(lab, work.path(), work.bin);

    EXPECT_TRUE(exitedWithZero(app.waitForExit()));
    EXPECT_EQ(app.stdoutText(), "");  // no banner
    EXPECT_FALSE(std::filesystem::exists(work.openedUrl));

    const auto err = lines(app.stderrText());
    const long started = lineIndex(err, kStamp + R"(\[cron\] started 2 job\(s\))");
    // One line, with the second attempt's error: the fallback port 0.
    const long bindFailed = lineIndex(err, kStamp + R"(ERROR failed to bind server error=".*127\.0\.0\.1:0.*")");
    const long cronStopped = lineIndex(err, kStamp + R"(\[cron\] stopped)");
    EXPECT_GE(started, 0) << app.stderrText();
    EXPECT_GT(bindFailed, started) << app.stderrText();
    EXPECT_GT(cronStopped, bindFailed) << app.stderrText();
    EXPECT_EQ(lineIndex(err, ".*8081.*"), -1) << app.stderrText();
    EXPECT_NE(work.inventoryFile().find("\n    \"0a1b2c3d4e5f\": {"), std::string::npos) << work.inventoryFile();
}

TEST_F(Lifecycle, MissingBrowserIsAWarningAndServingGoesOn) {
    Lab lab;
    Work work("{}");
    AppRun app(lab, work.path(), "/nonexistent");

    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices").status, 200);
    app.signal(SIGINT);
    EXPECT_TRUE(exitedWithZero(app.waitForExit()));

    const auto err = lines(app.stderrText());
    EXPECT_GE(lineIndex(err, kStamp + R"(WARN failed to open default browser url=http://127\.0\.0\.1:8081/ )" +
                                 R"(error="exec: \\"xdg-open\\": executable file not found in \$PATH")"),
              0)
        << app.stderrText();
}

TEST_F(Lifecycle, RequestStillRunningAtShutdownFailsTheDrainButTheInventoryIsSaved) {
    // A device outside the scanned LAN (a /32 holds no host addresses), so
    // only the detail request talks to it: it answers who it is, then stays
    // silent, and the refresh waits out both remaining queries (~6.7 s).
    Lab lab({"10.251.0.2"});
    StallingDevice device("10.251.0.2", "aabbccddeeff");
    Work work(R"({"aabbccddeeff":{"id":"aabbccddeeff","scan_ip":"10.251.0.2"}})");
    AppRun app(lab, work.path(), work.bin);
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();

    HttpReply detail;
    std::thread client([&] { detail = httpGet("127.0.0.1", 8081, "/api/devices/aabbccddeeff"); });
    const bool refreshing = device.waitForInfoAnswers(1, 30s);
    if (refreshing) app.signal(SIGINT);
    const auto status = app.waitForExit();
    client.join();
    ASSERT_TRUE(refreshing) << app.stderrText();

    EXPECT_TRUE(exitedWithZero(status));
    const auto err = lines(app.stderrText());
    const long shuttingDown = lineIndex(err, kStamp + "INFO shutting down signal=interrupt");
    const long drainFailed = lineIndex(err, kStamp + "ERROR server shutdown failed error=.+");
    const long cronStopped = lineIndex(err, kStamp + R"(\[cron\] stopped)");
    EXPECT_GE(shuttingDown, 0) << app.stderrText();
    EXPECT_GT(drainFailed, shuttingDown) << app.stderrText();
    EXPECT_GT(cronStopped, drainFailed) << app.stderrText();
    // The busy connection ended with the process, unanswered.
    EXPECT_EQ(detail.status, 0) << detail.body;
    EXPECT_NE(work.inventoryFile().find("\n    \"aabbccddeeff\": {"), std::string::npos) << work.inventoryFile();
}

TEST_F(Lifecycle, HelpVersionAndMisuseEndAtOnceWithoutTouchingTheNetworkOrTheInventory) {
    const struct {
        std::vector<std::string> args;
        int exitStatus;
        const char* stdoutStart;
        const char* stderrStart;
    } cases[] = {
        {{"--help"}, 0, "Usage: tamrix-ibms", ""},
        {{"--version"}, 0, "tamrix-ibms ", ""},
        {{"--scan-now"}, 2, "", "tamrix-ibms: unknown argument \"--scan-now\"\n\nUsage: tamrix-ibms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // A device inside the LAN the program would scan: it counts every
        // information query it answers.
        Lab lab({"10.250.0.5"});
        StallingDevice device("10.250.0.5", "a1b2c3d4e5f6");
        TempDir dir;
        dir.writeFile("bin/xdg-open", "#!/bin/sh\ntouch " + (dir / "opened") + "\n", perms::owner_all);
        AppRun app(lab, dir.path().string(), dir / "bin", std::nullopt, c.args);

        const auto status = app.waitForExit(10s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << app.stderrText();
        EXPECT_EQ(WEXITSTATUS(*status), c.exitStatus);
        EXPECT_EQ(app.stdoutText().rfind(c.stdoutStart, 0), 0u) << app.stdoutText();
        EXPECT_EQ(app.stderrText().rfind(c.stderrStart, 0), 0u) << app.stderrText();
        if (c.exitStatus != 0) {
            EXPECT_EQ(app.stdoutText(), "");
        } else {
            EXPECT_EQ(app.stderrText(), "");
        }

        EXPECT_FALSE(device.waitForInfoAnswers(1, 2s)) << "the program scanned";
        EXPECT_FALSE(std::filesystem::exists(dir / "db.json"));
        EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
    }
}

}  // namespace
}  // namespace tamrix::process_testing
