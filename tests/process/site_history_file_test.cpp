// The history's file through whole runs of the executable: site.sqlite is
// made beside db.json and is sound after an orderly stop; a crafted
// site.sqlite is set aside under a dated name while the program starts afresh
// and serves (or, a newer program's, left alone), and a read-only one is
// served as it is.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/sqlite.hpp"
#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/history/crafted_history_files.hpp"

namespace tamrix::process_testing {
namespace {

namespace fs = std::filesystem;
using std::filesystem::perms;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

// One device at a LAN address where nothing answers.
const std::string kOneDevice = R"({"0a1b2c3d4e5f":{"id":"0a1b2c3d4e5f","scan_ip":"10.250.0.9"}})";

bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The first column of the first row of `query`, read from `file` with SQLite
// itself (read-only), or what went wrong.
std::string sqliteText(const fs::path& file, const char* query) {
    auto db = history::sql::Connection::open(file, history::sql::Connection::Mode::ReadOnly);
    if (!db) return "open failed: " + db.error().message();
    auto text = (*db)->queryText(query);
    return text ? *text : "query failed: " + text.error().message();
}

// Entries of dir named "site.sqlite.unreadable-..." (without their logs).
std::vector<fs::path> setAside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("site.sqlite.unreadable-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos && name.find("-journal") == std::string::npos)
            out.push_back(e.path());
    }
    return out;
}

struct Served {
    std::string stderrText;
    std::string status;  // the answer of GET /api/history/status
    HttpReply events;    // of GET /api/events
};

// Runs the executable in dir (as `user` when given) until it serves, asks
// what the site answers, then interrupts it and waits for its orderly exit.
Served runServeAndStop(const TempDir& dir, std::optional<AppRun::User> user = std::nullopt) {
    Lab lab;
    AppRun app(lab, dir.path().string(), "/nonexistent", user);
    Served out;
    EXPECT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    const HttpReply devices = httpGet("127.0.0.1", 8081, "/api/devices");
    EXPECT_EQ(devices.status, 200) << devices.body;
    EXPECT_NE(devices.body.find("\"id\":\"0a1b2c3d4e5f\""), std::string::npos) << devices.body;
    out.events = httpGet("127.0.0.1", 8081, "/api/events");
    out.status = httpGet("127.0.0.1", 8081, "/api/history/status").body;
    // Interrupts are relayed once the browser has been started (here: not found).
    EXPECT_TRUE(app.waitForStderr("failed to open default browser")) << app.stderrText();
    app.signal(SIGINT);
    EXPECT_TRUE(exitedWithZero(app.waitForExit())) << app.stderrText();
    out.stderrText = app.stderrText();
    return out;
}

// The lines of a run's standard error that speak of the history's file.
std::vector<std::string> historyLines(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("history database") != std::string::npos) out.push_back(line);
    return out;
}

// What a run writes in its folder besides the history: the inventory, the
// folder's lock and the captured output.
constexpr const char* kRunFiles[] = {"db.json", "tamrix-ibms.lock", "stdout.txt", "stderr.txt"};

std::string stateOf(const std::string& statusBody) {
    return "{\"code\":200,\"data\":{\"state\":\"" + statusBody + "\"}}";
}

class SiteHistoryFile : public LabTest {};

TEST_F(SiteHistoryFile, MadeBesideDbJsonAndSoundAfterAnOrderlyStop) {
    TempDir dir;
    dir.writeFile("db.json", kOneDevice, perms::owner_read | perms::owner_write);
    const Served run = runServeAndStop(dir);
    const std::string& err = run.stderrText;
    EXPECT_EQ(run.events.status, 200) << run.events.body;
    EXPECT_EQ(run.status, stateOf("recording"));

    const fs::path file = dir.path() / "site.sqlite";
    ASSERT_TRUE(fs::is_regular_file(file)) << err;
    EXPECT_EQ(sqliteText(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqliteText(file, "PRAGMA journal_mode"), "wal");
    // The device loaded from db.json was recorded before the program ended.
    EXPECT_EQ(sqliteText(file, "SELECT group_concat(device_id) FROM events WHERE device_id != ''"), "0a1b2c3d4e5f");
    EXPECT_EQ(sqliteText(file, "SELECT group_concat(device_id) FROM device_state"), "0a1b2c3d4e5f");
    // The program's own start and its orderly stop.
    EXPECT_EQ(sqliteText(file, "SELECT group_concat(kind || ':' || details, ' ') FROM events WHERE device_id = ''"),
              R"(9:{"clean_stop":true} 8:{})");
    EXPECT_EQ(sqliteText(file, "SELECT value FROM monitoring WHERE key = 'running'"), "0");
    EXPECT_TRUE(setAside(dir.path()).empty()) << err;
    EXPECT_EQ(err.find("history database"), std::string::npos) << err;
}

// Every crafted file: the program serves throughout and stops at Ctrl+C
// with status 0 (a trigger that never ends included); the file is set aside
// under a dated name (a link as the link) with one WARN naming it and a fresh
// file records the run, or a newer program's file is left as it is with one
// WARN and the status saying so. Neither it nor what a link points at is
// written.
TEST_F(SiteHistoryFile, CraftedFileIsSetAsideOrLeftAloneUnwrittenAndTheProgramServes) {
    using namespace history::testing;
    const std::regex warn(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} WARN history database unreadable, renamed and )"
                          R"(started afresh file=(site\.sqlite\.unreadable-\d{8}-\d{6}) error=.+)");
    for (const CraftedFile& c : craftedHistoryFiles()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.writeFile("db.json", kOneDevice, perms::owner_read | perms::owner_write);
        c.make(dir.path());
        if (::testing::Test::HasFatalFailure()) return;
        const auto before = snapshot(dir.path());
        const Served run = runServeAndStop(dir);
        const std::string& err = run.stderrText;
        const auto lines = historyLines(err);
        ASSERT_EQ(lines.size(), 1u) << err;

        if (!c.setAside) {
            EXPECT_NE(lines[0].find("WARN history database is from a newer version of the program, left untouched; "
                                    "events are not recorded file=site.sqlite error=\"its schema version"),
                      std::string::npos)
                << lines[0];
            EXPECT_EQ(run.status, stateOf("newer_version"));
            EXPECT_EQ(run.events.status, 503) << run.events.body;
            auto after = snapshot(dir.path());
            auto expected = before;
            for (const char* run : kRunFiles) after.erase(run), expected.erase(run);
            EXPECT_EQ(differingNames(expected, after), "") << "not a byte changed, no file made";
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, warn)) << lines[0];
        const std::string asideName = m[1].str();
        EXPECT_EQ(setAside(dir.path()), std::vector<fs::path>{dir.path() / asideName});
        EXPECT_EQ(run.status, stateOf("recording"));
        EXPECT_EQ(run.events.status, 200) << run.events.body;

        auto after = snapshot(dir.path());
        for (const char* fresh : {"site.sqlite", "site.sqlite-wal", "site.sqlite-shm"}) after.erase(fresh);
        auto expected = renamedAs(before, asideName);
        for (const char* run : kRunFiles) after.erase(run), expected.erase(run);
        EXPECT_EQ(differingNames(expected, after), "") << "everything as it was, under the dated name";

        // The fresh file is sound and recorded the run.
        const fs::path file = dir.path() / "site.sqlite";
        ASSERT_TRUE(fs::is_regular_file(file)) << err;
        EXPECT_EQ(sqliteText(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(sqliteText(file, "SELECT group_concat(device_id) FROM events WHERE device_id != ''"), "0a1b2c3d4e5f");
    }
}

// A history file or folder the program's user may not write: the history
// there is served read-only, nothing is written beside it, and one WARN names
// the cause.
TEST_F(SiteHistoryFile, ReadOnlyFileOrFolderIsServedWithOneWarn) {
    constexpr AppRun::User kNobody{65534, 65534};
    const auto own = [](const fs::path& p, unsigned uid, fs::perms mode) {
        ASSERT_EQ(::chown(p.c_str(), uid, uid), 0);
        fs::permissions(p, mode);
    };
    const struct {
        const char* name;
        bool folderWritable;
        const char* state;
        const char* cause;
    } cases[] = {
        {"the file", true, "read_only_file", "cause=\"the file cannot be written\""},
        {"the folder", false, "read_only_folder", "cause=\"its folder cannot be written\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto db = dir.writeFile("db.json", kOneDevice, perms(0644));
        own(db, kNobody.uid, perms(0644));
        history::testing::crafted::programFile(dir.path() / "site.sqlite", 3);
        if (::testing::Test::HasFatalFailure()) return;
        own(dir.path() / "site.sqlite", c.folderWritable ? 0 : kNobody.uid, perms(0644));
        own(dir.path(), c.folderWritable ? kNobody.uid : 0, perms(0755));
        const std::string bytes = readFile((dir.path() / "site.sqlite").string());
        const Served run = runServeAndStop(dir, kNobody);
        const auto lines = historyLines(run.stderrText);
        ASSERT_EQ(lines.size(), 1u) << run.stderrText;
        EXPECT_NE(lines[0].find("WARN history database is read-only, the recorded history is served and new events "
                                "are not recorded file=site.sqlite " +
                                std::string(c.cause)),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(run.status, stateOf(c.state));
        EXPECT_EQ(run.events.status, 200) << run.events.body;
        EXPECT_NE(run.events.body.find("\"kind\":\"address_changed\""), std::string::npos) << run.events.body;
        EXPECT_EQ(readFile((dir.path() / "site.sqlite").string()), bytes) << "not a byte written";
        EXPECT_FALSE(fs::exists(dir.path() / "site.sqlite-wal"));
        EXPECT_FALSE(fs::exists(dir.path() / "site.sqlite-shm"));
    }
}

}  // namespace
}  // namespace tamrix::process_testing
