// The history on a disk that fills up and gets room again: a small file
// system of its own (a tmpfs mounted in a mount namespace of this test
// process), filled to the last byte. The 100 "discovered" events decided
// meanwhile wait, are said once, and are all written once there is room.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "discovery/address_list.hpp"
#include "history/history.hpp"
#include "site/site.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/discovery/log_capture.hpp"
#include "unit/history/history_support.hpp"

namespace tamrix::history {
namespace {

using namespace std::chrono_literals;
using namespace history::testing;
namespace fs = std::filesystem;

// Writes zeros to path until the file system refuses more.
void fillUp(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    static const char block[4096] = {};
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
    }
    std::fclose(f);
    // The last partial block too.
    f = std::fopen(path.c_str(), "ab");
    while (f && std::fwrite(block, 1, 1, f) == 1 && std::fflush(f) == 0) {
    }
    if (f) std::fclose(f);
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
        // The mount is this process's alone and ends with it.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("tamrix-full-disk", dir.path().c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
    }
    tamrix::testing::TempDir dir;
    bool mounted = false;
};

TEST_F(FullDisk, EventsWaitWhileTheDiskIsFullAndAreWrittenOnceThereIsRoom) {
    LogCapture log;
    InventoryChanges changes;
    HistoryOptions options;
    options.retryEvery = 50ms;
    History h(dir.path() / "site.sqlite", changes, options);
    h.start();
    const Millis t = toMillis(Timestamp::now());
    changes.publish(change(InventoryChange::Kind::Upserted, simulated("relay2pm", "10.0.0.1", t)));
    h.flush();
    ASSERT_FALSE(h.writeState().failing);

    fillUp(dir.path() / "filler");
    for (int i = 0; i < 100; ++i) {
        Device d = simulated("relay2pm", "10.0.1." + std::to_string(i + 1), t);
        changes.publish(change(InventoryChange::Kind::Upserted, d));
    }
    h.flush();
    std::this_thread::sleep_for(300ms);  // a few retries, all refused
    WriteState w = h.writeState();
    EXPECT_TRUE(w.failing);
    EXPECT_TRUE(w.diskFull) << w.error;
    EXPECT_EQ(w.unwritten, 100u);
    EXPECT_EQ(log.count("history events cannot be written"), 1u) << ::testing::PrintToString(log.lines());

    fs::remove(dir.path() / "filler");
    for (int i = 0; i < 400 && h.writeState().failing; ++i) std::this_thread::sleep_for(50ms);
    w = h.writeState();
    EXPECT_FALSE(w.failing) << w.error;
    EXPECT_EQ(w.unwritten, 0u);
    EXPECT_EQ(w.dropped, 0u);
    EXPECT_EQ(log.count("INFO history events are written again"), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("written=100"), 1u) << ::testing::PrintToString(log.lines());

    EventQuery q;
    q.limit = 1000;
    q.kindMask = 1 << static_cast<int>(EventKind::Discovered);
    auto events = h.events(q);
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(events->size(), 101u) << "every device found while the disk was full has its event";
}

// The whole site on the full disk: the inventory's periodic save and the
// history both fail, and the status the page's banner reads says so until
// there is room again.
TEST_F(FullDisk, StatusSaysChangesAreNotSavedWhileTheDiskIsFull) {
    LogCapture log;
    Site::Options options;
    options.inventory.filePath = (dir.path() / "db.json").string();
    options.scan.addresses = [] { return AddressList{}; };
    options.save.period = 200ms;
    options.save.gather = 0ms;
    Site site(options);
    site.CronStart();
    const Millis t = toMillis(Timestamp::now());
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(simulated("relay2pm", "10.0.0.1", t)));
    for (int i = 0; i < 200 && !fs::exists(dir.path() / "db.json"); ++i) std::this_thread::sleep_for(50ms);
    site.siteHistory()->flush();
    EXPECT_EQ(site.storage().snapshot().problem, storage::Problem::None);

    fillUp(dir.path() / "filler");
    for (int i = 0; i < 20; ++i)
        ASSERT_FALSE(site.inventory().DbDeviceUpsert(simulated("relay2pm", "10.0.2." + std::to_string(i + 1), t)));
    storage::StorageSnapshot s;
    for (int i = 0; i < 400; ++i) {
        s = site.storage().snapshot();
        if (!s.inventorySaving && !s.historySaving) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(s.problem, storage::Problem::DiskFull) << s.error;
    EXPECT_FALSE(s.inventorySaving);
    EXPECT_FALSE(s.historySaving);
    EXPECT_EQ(s.historyQueued, 20u);
    EXPECT_EQ(log.count("ERROR failed to write db file"), 1u) << ::testing::PrintToString(log.lines());

    fs::remove(dir.path() / "filler");
    for (int i = 0; i < 400; ++i) {
        s = site.storage().snapshot();
        if (s.problem == storage::Problem::None) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(s.problem, storage::Problem::None) << s.error;
    EXPECT_TRUE(s.inventorySaving && s.historySaving);
    EXPECT_EQ(site.inventory().DbDeviceAllWithoutObjects().size(), 21u);
    site.CronStop();
}

}  // namespace
}  // namespace tamrix::history
