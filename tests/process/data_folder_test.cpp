// The data folder through whole runs of the executable: a second copy in a
// folder one already uses ends at once with status 2, naming the running
// copy and sending the browser there, having changed no file; a folder the
// program cannot write to is said at start and on the storage route.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
using fs::perms;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

constexpr AppRun::User kNobody{65534, 65534};

// A device record of db.json as the save writes it (four-space indent).
bool savedRecordOf(const std::string& file, const std::string& id) {
    return file.find("\n    \"" + id + "\": {") != std::string::npos;
}

// The files of the data folder with the content and last change of those
// that only a start or a stop writes (the running copy's history, and the
// test's own captured output and openers, are named only).
std::map<std::string, std::pair<std::string, fs::file_time_type>> filesOf(const fs::path& dir) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        if (!e.is_regular_file() || rel.rfind("bin", 0) == 0 || rel.rfind("opened", 0) == 0) continue;
        if (rel == "stdout.txt" || rel == "stderr.txt") continue;
        if (rel.rfind("site.sqlite", 0) == 0) out[rel] = {};
        else out[rel] = {readFile(e.path().string()), fs::last_write_time(e.path())};
    }
    return out;
}

std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 1500 && !fs::exists(path); ++i) std::this_thread::sleep_for(20ms);
    return readFile(path);
}

// A browser opener in dir/<bin> that writes what it was asked to open to
// dir/<bin>-opened.
std::string opener(const TempDir& dir, const std::string& bin) {
    const std::string out = dir / ("opened-by-" + bin);
    dir.writeFile(bin + "/xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + ".tmp && /bin/mv " + out + ".tmp " + out + "\n",
                  perms::owner_all);
    return out;
}

class DataFolder : public LabTest {};

TEST_F(DataFolder, SecondCopyInTheSameFolderNamesTheFirstOpensItsPageAndEndsWithStatusTwo) {
    Lab lab;
    TempDir dir;
    dir.writeFile("db.json", R"({"0a1b2c3d4e5f":{"id":"0a1b2c3d4e5f","scan_ip":"10.250.0.9"}})",
                  perms::owner_read | perms::owner_write);
    const std::string firstOpened = opener(dir, "bin1");
    const std::string secondOpened = opener(dir, "bin2");

    AppRun first(lab, dir.path().string(), (dir.path() / "bin1").string());
    ASSERT_EQ(first.waitForFirstStdoutLine(), kBanner) << first.stderrText();
    EXPECT_EQ(waitForFile(firstOpened), "http://127.0.0.1:8081/\n");
    const std::string lockText = readFile(dir / "tamrix-ibms.lock");
    std::smatch pid;
    ASSERT_TRUE(std::regex_search(lockText, pid, std::regex("pid=([0-9]+)\n"))) << lockText;
    const auto before = filesOf(dir.path());

    AppRun second(lab, dir.path().string(), (dir.path() / "bin2").string());
    const auto status = second.waitForExit(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << second.stderrText();
    EXPECT_EQ(WEXITSTATUS(*status), 2) << second.stderrText();
    const std::string err = second.stderrText();
    EXPECT_NE(err.find("ERROR another copy of the program is using this folder pid=" + pid[1].str() +
                       " address=http://127.0.0.1:8081/ folder=" + dir.path().string()),
              std::string::npos)
        << err;
    EXPECT_EQ(second.stdoutText(), "") << "the second copy printed a banner";
    EXPECT_EQ(waitForFile(secondOpened), "http://127.0.0.1:8081/\n");
    EXPECT_EQ(filesOf(dir.path()), before) << "the second copy changed a file";

    // The first goes on serving and saves as always.
    EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices").status, 200);
    first.signal(SIGINT);
    const auto firstStatus = first.waitForExit();
    EXPECT_TRUE(firstStatus && WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << first.stderrText();
    EXPECT_NE(readFile(dir / "db.json").find("\n    \"0a1b2c3d4e5f\": {"), std::string::npos);

    // Once the first has ended, the folder is free again.
    AppRun third(lab, dir.path().string(), (dir.path() / "bin2").string());
    EXPECT_EQ(third.waitForFirstStdoutLine(), kBanner) << third.stderrText();
    third.signal(SIGINT);
    EXPECT_TRUE(third.waitForExit());
}

TEST_F(DataFolder, KilledCopyLeavesTheFolderFreeForTheNext) {
    Lab lab;
    TempDir dir;
    opener(dir, "bin");
    {
        AppRun first(lab, dir.path().string(), (dir.path() / "bin").string());
        ASSERT_EQ(first.waitForFirstStdoutLine(), kBanner) << first.stderrText();
        first.signal(SIGKILL);
        EXPECT_TRUE(first.waitForExit());
    }
    AppRun next(lab, dir.path().string(), (dir.path() / "bin").string());
    EXPECT_EQ(next.waitForFirstStdoutLine(), kBanner) << next.stderrText();
    next.signal(SIGINT);
    const auto status = next.waitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << next.stderrText();
}

// A power cut after a change: the change is on the disk within the save
// period, in a whole file, without an orderly stop.
TEST_F(DataFolder, KillNineAfterAChangeLeavesAWholeFileHoldingIt) {
    // A device outside the scanned LAN (a /32 holds no host addresses): only
    // the detail request talks to it, and its answer is the change.
    const std::string ip = "10.251.0.3";
    Lab lab({ip});
    devsim::Simulator sim;
    ASSERT_FALSE(sim.add(ip, devsim::DeviceSetup{}));
    sim.start();
    const std::string id = ExtractHexID(devsim::DeviceModel("relay2pm", ip).id());
    TempDir dir;
    opener(dir, "bin");
    const std::string given = R"({")" + id + R"(":{"id":")" + id + R"(","scan_ip":")" + ip + R"("}})";
    dir.writeFile("db.json", given, perms::owner_read | perms::owner_write);

    AppRun app(lab, dir.path().string(), (dir.path() / "bin").string());
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    const HttpReply detail = httpGet("127.0.0.1", 8081, "/api/devices/" + id);
    ASSERT_EQ(detail.status, 200) << detail.body;
    ASSERT_NE(detail.body.find("\"tamrix_status\":{"), std::string::npos) << detail.body;

    // Within the save period (a minute) and a margin for a loaded machine.
    std::string saved;
    for (int i = 0; i < 900 && !savedRecordOf(saved, id); ++i) {
        std::this_thread::sleep_for(100ms);
        saved = readFile(dir / "db.json");
    }
    app.signal(SIGKILL);
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << app.stderrText();

    saved = readFile(dir / "db.json");
    EXPECT_TRUE(savedRecordOf(saved, id)) << saved;
    EXPECT_NE(saved.find("\"tamrix_status\": {"), std::string::npos) << "the change is in the file";
    EXPECT_EQ(saved.back(), '}') << "a whole file";
    EXPECT_FALSE(fs::exists(dir / "db.json.tmp"));
    EXPECT_EQ(app.stderrText().find("ERROR"), std::string::npos) << app.stderrText();
}

TEST_F(DataFolder, ReadOnlyFolderIsAnErrorAtStartAndOnTheStorageRoute) {
    Lab lab;
    TempDir dir;
    opener(dir, "bin");
    // Owned by root and not writable by others: the program runs as nobody.
    fs::permissions(dir.path(), perms(0755));
    AppRun app(lab, dir.path().string(), (dir.path() / "bin").string(), kNobody);
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    const std::string err = app.stderrText();
    EXPECT_NE(err.find("ERROR cannot write to the data folder, changes will not be saved folder=" +
                       dir.path().string() + " error=\"create " + dir.path().string() + "/.write-probe-"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;

    const HttpReply reply = httpGet("127.0.0.1", 8081, "/api/storage");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(R"("folder":")" + dir.path().string() + R"(","saving":false,"problem":"folder_not_writable")"),
              std::string::npos)
        << reply.body;
    app.signal(SIGINT);
    EXPECT_TRUE(app.waitForExit());
}

}  // namespace
}  // namespace tamrix::process_testing
