// kill -9 of a process that keeps changing its inventory: db.json is always
// a whole file (never a torn one), the shutdown save's form, and holds a
// change made no more than about a save period before the kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "inventory/inventory.hpp"
#include "json/json.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix {
namespace {

long steadyMs() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count());
}

TEST(InventoryCrash, KillNineLeavesAWholeFileHoldingARecentChange) {
    constexpr long kPeriodMs = 500;
    for (const long runMs : {1200L, 2700L, 3300L}) {
        SCOPED_TRACE("killed after " + std::to_string(runMs) + " ms");
        testing::TempDir dir;
        const std::string file = dir / "db.json";
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string period = std::to_string(kPeriodMs);
            ::execl(TAMRIX_STORAGE_CRASH_WRITER, TAMRIX_STORAGE_CRASH_WRITER, file.c_str(), period.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
        const long killedAt = steadyMs();
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before the kill";

        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        std::map<long, long> changedBy;  // ms -> generation reached
        std::istringstream lines(text);
        for (long gen, ms; lines >> gen >> ms;) changedBy[ms] = gen;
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
