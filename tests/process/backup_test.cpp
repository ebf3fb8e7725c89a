// GET /api/backup through whole runs of the executable: the zip holds db.json
// and a site.sqlite that passes SQLite's integrity check, also while the
// history writes; it is named after the site; unpacked into an empty folder
// it starts a program that serves the same devices, events and settings; a
// foreign page cannot fetch it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/sqlite.hpp"
#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "profiles.hpp"
#include "rpc/queries.hpp"
#include "simulator.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command (from this thread, so inside the lab); its exit status.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fetches the backup into `zip`, its headers into `headers`; the HTTP status.
int fetchBackup(const fs::path& zip, const fs::path& headers, const std::string& extra = "") {
    const std::string command = "curl -sS -o " + shellQuoted(zip.string()) + " -D " + shellQuoted(headers.string()) +
                                " -w '%{http_code}' " + extra + " http://127.0.0.1:8081/api/backup > " +
                                shellQuoted(headers.string() + ".status");
    if (run(command) != 0) return 0;
    return std::atoi(readFile(headers.string() + ".status").c_str());
}

std::string integrityOf(const fs::path& file) {
    auto db = history::sql::Connection::open(file, history::sql::Connection::Mode::ReadOnly);
    if (!db) return "open failed: " + db.error().message();
    auto text = (*db)->queryText("PRAGMA integrity_check");
    return text ? *text : "query failed: " + text.error().message();
}

// The ids of the events GET /api/events answers.
std::set<std::string> eventIds(const std::string& body) {
    std::set<std::string> out;
    const std::regex id(R"(\{"id":([0-9]+),)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    return out;
}

class Backup : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        if (run("command -v curl >/dev/null && command -v unzip >/dev/null") != 0) GTEST_SKIP() << "needs curl and unzip";
    }
};

TEST_F(Backup, RestoredIntoAnEmptyFolderServesTheSameDevicesAndEvents) {
    // A device outside the scanned LAN (a /32 holds no host addresses): the
    // refresh of the known record talks to it, and its answers are events.
    const std::string ip = "10.251.0.4";
    TempDir dir;
    fs::create_directories(dir.path() / "site");
    const std::string id = ExtractHexID(devsim::DeviceModel("relay2pm", ip).id());
    dir.writeFile("site/db.json", R"({")" + id + R"(":{"id":")" + id + R"(","scan_ip":")" + ip + R"("}})",
                  fs::perms::owner_read | fs::perms::owner_write);

    std::string devicesBefore;
    std::set<std::string> eventsBefore;
    {
        Lab lab({ip});
        devsim::Simulator sim;
        ASSERT_FALSE(sim.add(ip, devsim::DeviceSetup{}));
        sim.start();
        AppRun app(lab, (dir / "site"), "/nonexistent");
        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        // The device's first answers become events in the history.
        for (int i = 0; i < 300 && eventsBefore.empty(); ++i) {
            (void)httpGet("127.0.0.1", 8081, "/api/devices/" + id);
            eventsBefore = eventIds(httpGet("127.0.0.1", 8081, "/api/events").body);
            if (eventsBefore.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(eventsBefore.empty()) << app.stderrText();
        // A setting, kept in site.sqlite: the backup carries it.
        auto settings = nlohmann::json::parse(httpGet("127.0.0.1", 8081, "/api/settings").body)["data"];
        settings["site"]["name"] = "North wing";
        const HttpReply put = httpRequest("127.0.0.1", 8081, "PUT", "/api/settings", "application/json", settings.dump());
        ASSERT_EQ(put.status, 200) << put.body;

        // Backups taken while the device's refreshes write the history: each
        // copy is a sound database.
        std::thread refresher([&] {
            for (int i = 0; i < 20; ++i) (void)httpGet("127.0.0.1", 8081, "/api/devices/" + id);
        });
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE("backup " + std::to_string(i));
            const fs::path zip = dir.path() / ("during-" + std::to_string(i) + ".zip");
            ASSERT_EQ(fetchBackup(zip, dir.path() / "headers"), 200);
            const fs::path out = dir.path() / ("during-" + std::to_string(i));
            ASSERT_EQ(run("unzip -q " + shellQuoted(zip.string()) + " -d " + shellQuoted(out.string())), 0);
            EXPECT_EQ(integrityOf(out / "site.sqlite"), "ok");
        }
        refresher.join();

        devicesBefore = httpGet("127.0.0.1", 8081, "/api/devices").body;
        eventsBefore = eventIds(httpGet("127.0.0.1", 8081, "/api/events").body);
        const fs::path zip = dir.path() / "backup.zip";
        ASSERT_EQ(fetchBackup(zip, dir.path() / "headers"), 200);
        const std::string headers = readFile(dir / "headers");
        EXPECT_TRUE(std::regex_search(headers, std::regex("\r\n[Cc]ontent-[Tt]ype: application/zip\r\n"))) << headers;
        EXPECT_TRUE(std::regex_search(
            headers, std::regex("\r\n[Cc]ontent-[Dd]isposition: attachment; filename=\"tamrix-backup-North-wing-"
                                "[0-9]{8}-[0-9]{6}\\.zip\"\r\n")))
            << headers;
        ASSERT_EQ(run("unzip -Z1 " + shellQuoted(zip.string()) + " > " + shellQuoted(dir / "listing")), 0);
        EXPECT_EQ(readFile(dir / "listing"), "db.json\nsite.sqlite\n");

        // A page of another site cannot fetch it through the browser.
        EXPECT_EQ(fetchBackup(dir.path() / "foreign.zip", dir.path() / "foreign-headers",
                              "-H 'Origin: http://intruder.example' -H 'Sec-Fetch-Site: cross-site'"),
                  403);

        app.signal(SIGINT);
        const auto status = app.waitForExit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.stderrText();
    }

    // Restored into an empty folder, without the device answering any more.
    const fs::path restored = dir.path() / "restored";
    fs::create_directories(restored);
    ASSERT_EQ(run("unzip -q " + shellQuoted(dir / "backup.zip") + " -d " + shellQuoted(restored.string())), 0);
    EXPECT_EQ(integrityOf(restored / "site.sqlite"), "ok");
    Lab lab;
    AppRun app(lab, restored.string(), "/nonexistent");
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    const std::string devicesAfter = httpGet("127.0.0.1", 8081, "/api/devices").body;
    EXPECT_NE(devicesAfter.find("\"id\":\"" + id + "\""), std::string::npos) << devicesAfter;
    EXPECT_NE(devicesBefore.find("\"tamrix_status\":{"), std::string::npos) << devicesBefore;
    EXPECT_NE(devicesAfter.find("\"tamrix_status\":{"), std::string::npos) << "the device's last state came along";
    EXPECT_NE(httpGet("127.0.0.1", 8081, "/api/settings").body.find("\"name\":\"North wing\""), std::string::npos)
        << "the settings came along";
    const std::set<std::string> eventsAfter = eventIds(httpGet("127.0.0.1", 8081, "/api/events").body);
    for (const auto& e : eventsBefore) EXPECT_TRUE(eventsAfter.contains(e)) << "event " << e << " is missing";
    EXPECT_EQ(app.stderrText().find("ERROR"), std::string::npos) << app.stderrText();
    app.signal(SIGINT);
    EXPECT_TRUE(app.waitForExit());
}

}  // namespace
}  // namespace tamrix::process_testing
