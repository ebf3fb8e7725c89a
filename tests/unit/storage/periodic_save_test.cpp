// The periodic save: the shutdown save's bytes within a period of a change,
// never two saves within one period, nothing without a change, and a save
// that fails said once, retried, and said again when it works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "inventory/inventory.hpp"
#include "storage/periodic_save.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/discovery/log_capture.hpp"

namespace tamrix::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Device device(const std::string& id, std::int64_t gen) {
    Device d;
    d.Id = id;
    d.Gen = gen;
    d.ScanIp = "10.0.0." + std::to_string(gen % 250 + 1);
    d.TamrixStatus = json::share(json::Value::parse(R"({"sys":{"uptime":5,"b":[1,2.5,"<&>"]}})"));
    d.UpdatedAt = Timestamp::now();
    return d;
}

// Waits (up to a generous limit, not a speed goal) until check holds.
template <class F>
bool eventually(F check, std::chrono::seconds limit = 20s) {
    // The deadline is looked at only after a failed check, so check runs at least once and a
    // condition that already holds returns without sleeping.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The order of the members matters. The saver works on the inventory and the status, so it is
// built last and destroyed first, and the folder outlives them all. Nothing is saved periodically
// until the test calls start().
struct Saved {
    testing::TempDir dir;
    Inventory inventory;
    StorageStatus status;
    PeriodicSave saver;

    // The name may include a subfolder. The status is still given the temporary folder itself,
    // which exists even when the file's own folder doesn't.
    explicit Saved(PeriodicSaveOptions options, std::string name = "db.json")
        : inventory(Inventory::Options{dir / name}), status(dir.path()), saver(inventory, status, options) {}
    std::string file() const { return inventory.filePath(); }
};

TEST(PeriodicSave, WritesTheShutdownSavesBytesWithinAPeriodOfAChange) {
    Saved s({500ms, 50ms});
    s.saver.start();
    // Longer than the 500 ms period, so a saver that wrote on time alone, without a change, would
    // be caught here.
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(fs::exists(s.file())) << "saved without a change";
    EXPECT_EQ(s.saver.saves(), 0u);

    ASSERT_FALSE(s.inventory.DbDeviceUpsert(device("a1", 1)));
    ASSERT_FALSE(s.inventory.DbDeviceUpsert(device("b2", 2)));
    ASSERT_TRUE(eventually([&] { return s.saver.saves() >= 1; }));
    // Must be read before DbUnload, which writes the same file. Nothing changes after the two
    // upserts, so both saves have the same state to write and any difference lies in how they
    // write it.
    const std::string periodic = testing::readFile(s.file());
    s.saver.stop();
    s.inventory.DbUnload();
    EXPECT_EQ(testing::readFile(s.file()), periodic) << "the periodic save wrote other bytes than the shutdown save";
    EXPECT_NE(periodic.find("\"b2\": {"), std::string::npos) << periodic;
    EXPECT_FALSE(fs::exists(s.file() + ".tmp"));
}

TEST(PeriodicSave, ChangesAllTheTimeSaveOncePerPeriod) {
    constexpr auto kPeriod = 400ms;
    Saved s({kPeriod, 0ms});
    s.saver.start();
    std::vector<fs::file_time_type> saves;
    std::uint64_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    for (std::int64_t gen = 1; std::chrono::steady_clock::now() < end; ++gen) {
        ASSERT_FALSE(s.inventory.DbDeviceUpsert(device("a1", gen)));
        std::this_thread::sleep_for(5ms);
        // Polled about every 5 ms, far more often than the 400 ms period, so the file time read
        // here belongs to the save just counted.
        if (s.saver.saves() != seen) {
            seen = s.saver.saves();
            saves.push_back(fs::last_write_time(s.file()));
        }
    }
    s.saver.stop();
    // A change every 5 ms for 3 s: a save per period, each at least a period
    // after the one before.
    ASSERT_GE(saves.size(), 2u);
    // Dividing the durations gives a whole number: 3000 ms / 400 ms is 7, so at most 8 saves are
    // accepted.
    EXPECT_LE(s.saver.saves(), 3s / kPeriod + 1);
    // Asks for only half a period, 200 ms, between file times, which leaves room for a slow write
    // or a late thread.
    for (std::size_t i = 1; i < saves.size(); ++i)
        EXPECT_GE(saves[i] - saves[i - 1], kPeriod / 2) << "saves " << i - 1 << " and " << i;
}

TEST(PeriodicSave, FailureIsSaidOnceRetriedAndSaidAgainWhenItWorks) {
    LogCapture log;
    // A folder that is not there: every save fails until it is made.
    Saved s({200ms, 0ms}, "later/db.json");
    s.saver.start();
    ASSERT_FALSE(s.inventory.DbDeviceUpsert(device("a1", 1)));
    // saves() counts attempts, failed ones too: it reaches 3 while no file can be written. The
    // single upsert is enough, because a change that wasn't saved stays due.
    ASSERT_TRUE(eventually([&] { return s.saver.saves() >= 3; }));
    EXPECT_EQ(log.count("ERROR failed to write db file"), 1u);
    EXPECT_FALSE(s.status.snapshot().inventorySaving);
    EXPECT_EQ(s.status.snapshot().problem, Problem::WriteFailed);

    // No further change is made after this, so the file can only appear through a retry of the
    // earlier one.
    fs::create_directory(s.dir.path() / "later");
    ASSERT_TRUE(eventually([&] { return fs::exists(s.file()); }));
    // A separate wait, since the file can be seen before the line is logged; the status is checked
    // only after both.
    ASSERT_TRUE(eventually([&] { return log.has("INFO db file is written again"); }));
    EXPECT_TRUE(s.status.snapshot().inventorySaving);
    EXPECT_EQ(s.status.snapshot().problem, Problem::None);
    EXPECT_NE(testing::readFile(s.file()).find("\"a1\": {"), std::string::npos);
}

TEST(PeriodicSave, FolderThatFailedTheCheckAtStartIsNotTriedAgain) {
    LogCapture log;
    Saved s({100ms, 0ms});
    // The failed check is set by hand while the folder is in fact writable, so a missing file
    // shows that the saver held back and not that a write failed.
    s.status.setFolderCheck(Error("create .write-probe: Read-only file system"));
    s.saver.start();
    ASSERT_FALSE(s.inventory.DbDeviceUpsert(device("a1", 1)));
    ASSERT_TRUE(eventually([&] { return s.saver.saves() >= 1; }));
    // Sent only after the first change has been counted, so the saver has to pass over two
    // separate changes, again without writing or logging.
    ASSERT_FALSE(s.inventory.DbDeviceUpsert(device("a1", 2)));
    ASSERT_TRUE(eventually([&] { return s.saver.saves() >= 2; }));
    EXPECT_FALSE(fs::exists(s.file())) << "said at start: the periodic save leaves it to the stop";
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(s.status.snapshot().problem, Problem::FolderNotWritable);
}

}  // namespace
}  // namespace tamrix::storage
