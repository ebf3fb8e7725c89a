// kill -9 of a process that keeps changing its inventory: db.json is always
// a whole file (never a torn one), the shutdown save's form, and holds a
// change made no more than about a save period before the kill.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "inventory/inventory.hpp"
#include "json/json.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/support/killed_writer.hpp"

namespace tamrix {
namespace {

TEST(InventoryCrash, KillNineLeavesAWholeFileHoldingARecentChange) {
    constexpr long kPeriodMs = 500;
    for (const long runMs : {1200L, 2700L, 3300L}) {
        SCOPED_TRACE("killed after " + std::to_string(runMs) + " ms");
        testing::TempDir dir;
        const std::string file = dir / "db.json";
        const auto run = testing::runAndKill(TAMRIX_STORAGE_CRASH_WRITER, {file, std::to_string(kPeriodMs)},
                                             std::chrono::milliseconds(runMs));
        ASSERT_TRUE(run.killed) << "the writer ended before the kill";
        const long killedAt = run.killedAtMs;
        const std::map<long, long>& changedBy = run.countAt;  // ms -> generation reached
        ASSERT_FALSE(changedBy.empty());

        // A whole file in the saved form: it loads, and a save of what it
        // loaded writes the same bytes.
        const std::string saved = testing::readFile(file);
        ASSERT_FALSE(saved.empty()) << "no db.json after the kill";
        auto parsed = json::parse(saved);
        ASSERT_TRUE(parsed) << saved;
        const long gen = static_cast<long>((*parsed)["crash"]["gen"].get<std::int64_t>());
        Inventory::Options options;
        options.filePath = dir / "again.json";
        std::filesystem::copy_file(file, options.filePath);
        Inventory again(options);
        again.DbLoad();
        again.DbUnload();
        EXPECT_EQ(testing::readFile(options.filePath), saved);

        // At most the last moments are lost: the change made a period and a
        // generous margin before the kill is in the file.
        const long margin = kPeriodMs + 400;
        long reachedBefore = 0;
        for (const auto& [ms, g] : changedBy)
            if (ms <= killedAt - kPeriodMs - margin) reachedBefore = g;
        EXPECT_GE(gen, reachedBefore) << "the file lost more than a save period";
        EXPECT_LE(gen, changedBy.rbegin()->second);
    }
}

}  // namespace
}  // namespace tamrix
