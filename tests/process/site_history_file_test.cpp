// The history's file through whole runs of the executable: site.sqlite is
// made beside db.json and is sound after an orderly stop, and a site.sqlite
// that cannot be used is set aside under a dated name while the program
// starts afresh and serves.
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

namespace tamrix::process_testing {
namespace {

namespace fs = std::filesystem;
using std::filesystem::perms;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

const std::string kBanner = "server starting at http://127.0.0.1:8081/";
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
            name.find("-shm") == std::string::npos)
            out.push_back(e.path());
    }
    return out;
}

// Runs the executable in dir until it serves, checks what the site answers,
// then interrupts it and waits for its orderly exit; returns its standard error.
std::string runServeAndStop(const TempDir& dir) {
    Lab lab;
    AppRun app(lab, dir.path().string(), "/nonexistent");
    EXPECT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    const HttpReply devices = httpGet("127.0.0.1", 8081, "/api/devices");
    EXPECT_EQ(devices.status, 200) << devices.body;
    EXPECT_NE(devices.body.find("\"id\":\"0a1b2c3d4e5f\""), std::string::npos) << devices.body;
    const HttpReply events = httpGet("127.0.0.1", 8081, "/api/events");
    EXPECT_EQ(events.status, 200) << events.body << "\n" << app.stderrText();
    // Interrupts are relayed once the browser has been started (here: not found).
    EXPECT_TRUE(app.waitForStderr("failed to open default browser")) << app.stderrText();
    app.signal(SIGINT);
    EXPECT_TRUE(exitedWithZero(app.waitForExit())) << app.stderrText();
    return app.stderrText();
}

class SiteHistoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    }
};

TEST_F(SiteHistoryFile, MadeBesideDbJsonAndSoundAfterAnOrderlyStop) {
    TempDir dir;
    dir.writeFile("db.json", kOneDevice, perms::owner_read | perms::owner_write);
    const std::string err = runServeAndStop(dir);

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

TEST_F(SiteHistoryFile, UnusableFileIsSetAsideAndTheProgramStartsAfreshAndServes) {
    const struct {
        const char* name;
        // Writes the bad site.sqlite; returns what must come back from the
        // name it is set aside under (a file's bytes, or a directory's file).
        std::function<std::string(const TempDir&)> make;
        const char* keptPart;  // "" for the file itself, else a name inside it
    } cases[] = {
        {"not a database",
         [](const TempDir& d) {
             const std::string bytes(8192, 'x');
             d.writeFile("site.sqlite", bytes, perms::owner_read | perms::owner_write);
             return bytes;
         },
         ""},
        {"a database header over garbage pages",
         [](const TempDir& d) {
             std::string bytes("SQLite format 3", 16);  // with its terminating zero
             bytes += std::string(4096 * 3 - bytes.size(), '\x5a');
             d.writeFile("site.sqlite", bytes, perms::owner_read | perms::owner_write);
             return bytes;
         },
         ""},
        {"a directory",
         [](const TempDir& d) {
             d.writeFile("site.sqlite/inside", "kept", perms::owner_read | perms::owner_write);
             return std::string("kept");
         },
         "inside"},
    };
    const std::regex warn(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} WARN history database unreadable, renamed and )"
                          R"(started afresh file=site\.sqlite\.unreadable-(\d{8}-\d{6}) error=.+)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.writeFile("db.json", kOneDevice, perms::owner_read | perms::owner_write);
        const std::string content = c.make(dir);
        const std::string err = runServeAndStop(dir);

        const auto aside = setAside(dir.path());
        ASSERT_EQ(aside.size(), 1u) << err;
        const std::string name = aside.front().filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(site\.sqlite\.unreadable-\d{8}-\d{6})"))) << name;
        const fs::path kept = *c.keptPart ? aside.front() / c.keptPart : aside.front();
        EXPECT_EQ(readFile(kept.string()), content) << "the bad file is kept as it was";

        // One WARN, naming the file it was set aside as.
        std::smatch m;
        std::size_t warns = 0;
        std::string named;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("history database") == std::string::npos) continue;
            ++warns;
            if (std::regex_match(line, m, warn)) named = "site.sqlite.unreadable-" + m[1].str();
        }
        EXPECT_EQ(warns, 1u) << err;
        EXPECT_EQ(named, name) << err;

        // The fresh file is sound and recorded the run.
        const fs::path file = dir.path() / "site.sqlite";
        ASSERT_TRUE(fs::is_regular_file(file)) << err;
        EXPECT_EQ(sqliteText(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(sqliteText(file, "SELECT group_concat(device_id) FROM events WHERE device_id != ''"), "0a1b2c3d4e5f");
    }
}

}  // namespace
}  // namespace tamrix::process_testing
