// The scheduler's lines, its start/stop rules, fault containment, collapsed
// ticks and waiting for runs in progress. Real threads and short intervals;
// timing checks have wide margins and only tell one behaviour from another.
#include "scheduler/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "common/quoted_text.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Captures the scheduler's lines without their date prefix.
class Lines {
public:
    Lines() {
        log::setSinkForTesting([this](std::string_view line) {
            static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
            std::string l(line);
            EXPECT_TRUE(std::regex_search(l, prefix)) << l;
            EXPECT_EQ(l.back(), '\n');
            std::lock_guard lock(mu_);
            lines_.push_back(l.substr(20, l.size() - 21));
            cv_.notify_all();
        });
    }
    ~Lines() { log::setSinkForTesting(nullptr); }

    std::vector<std::string> all() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    int count(const std::string& line) {
        auto v = all();
        return static_cast<int>(std::count(v.begin(), v.end(), line));
    }
    // Waits (up to a generous limit) until `line` has been logged n times.
    bool waitFor(const std::string& line, int n = 1) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, [&] {
            return std::count(lines_.begin(), lines_.end(), line) >= n;
        });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = Clock::now() + 10s;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Scheduler, ImmediateStopLogsEveryLineAndRunsNoBody) {
    Lines lines;
    std::atomic<int> runs{0};
    cronEngine cron;
    cron.add("device-scan-lan", 110s, [&] { ++runs; });
    cron.add("device-status-update", 60s, [&] { ++runs; });
    cron.start();
    cron.stop();

    // Each task writes its own lines, so only these orders are fixed: a job's
    // scheduled line before its stopped line, and the final line last.
    const auto got = lines.all();
    const std::vector<std::string> scheduled = {"[cron] job \"device-scan-lan\" scheduled every 1m50s",
                                                "[cron] job \"device-status-update\" scheduled every 1m0s"};
    const std::vector<std::string> stopped = {"[cron] job \"device-scan-lan\" stopped",
                                              "[cron] job \"device-status-update\" stopped"};
    EXPECT_EQ(sorted(got), sorted({scheduled[0], scheduled[1], "[cron] started 2 job(s)", stopped[0], stopped[1],
                                   "[cron] stopped"}));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "[cron] stopped");
    auto indexOf = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) - got.begin(); };
    for (int j = 0; j < 2; ++j) EXPECT_LT(indexOf(scheduled[j]), indexOf(stopped[j]));
    EXPECT_EQ(runs.load(), 0);
}

TEST(Scheduler, StopWhenNotRunningDoesNothing) {
    Lines lines;
    cronEngine cron;
    cron.add("job", 1h, [] {});
    cron.stop();  // before start
    EXPECT_TRUE(lines.all().empty());

    cron.start();
    cron.stop();
    const auto afterFirstStop = lines.all().size();
    cron.stop();
    EXPECT_EQ(lines.all().size(), afterFirstStop);
    EXPECT_EQ(lines.count("[cron] stopped"), 1);
}

TEST(Scheduler, StartWhileRunningStartsNoSecondTask) {
    Lines lines;
    cronEngine cron;
    cron.add("a", 1h, [] {});
    cron.add("b", 1h, [] {});
    cron.start();
    cron.start();
    cron.stop();
    EXPECT_EQ(lines.count("[cron] started 2 job(s)"), 1);
    EXPECT_EQ(lines.count("[cron] job \"a\" scheduled every 1h0m0s"), 1);
    EXPECT_EQ(lines.count("[cron] job \"b\" scheduled every 1h0m0s"), 1);
    EXPECT_EQ(lines.count("[cron] job \"a\" stopped"), 1);
}

// A job added while running waits for the next start; a restart runs every
// job again.
TEST(Scheduler, JobAddedWhileRunningStartsWithTheNextStart) {
    Lines lines;
    cronEngine cron;
    cron.add("first", 1h, [] {});
    cron.start();
    cron.add("late", 1h, [] {});
    cron.stop();
    EXPECT_EQ(lines.count("[cron] job \"late\" scheduled every 1h0m0s"), 0);

    cron.start();
    cron.stop();
    EXPECT_EQ(lines.count("[cron] started 2 job(s)"), 1);
    EXPECT_EQ(lines.count("[cron] job \"late\" scheduled every 1h0m0s"), 1);
    EXPECT_EQ(lines.count("[cron] job \"first\" scheduled every 1h0m0s"), 2);
}

TEST(Scheduler, FaultingBodyKeepsItsScheduleAndSparesOtherJobs) {
    Lines lines;
    std::atomic<int> healthyRuns{0};
    std::atomic<int> faultRuns{0};
    cronEngine cron;
    cron.add("throws", 10ms, [&] {
        ++faultRuns;
        throw std::runtime_error("sensor bus gone");
    });
    cron.add("throws-other", 10ms, [] { throw 42; });
    cron.add("healthy", 10ms, [&] { ++healthyRuns; });
    cron.start();
    EXPECT_TRUE(lines.waitFor("[cron] job \"throws\" panicked: sensor bus gone", 3));
    EXPECT_TRUE(lines.waitFor("[cron] job \"throws-other\" panicked: unknown fault", 3));
    EXPECT_TRUE(eventually([&] { return healthyRuns >= 3; }));
    cron.stop();
    // One line per faulting run, none for the healthy job.
    EXPECT_EQ(lines.count("[cron] job \"throws\" panicked: sensor bus gone"), faultRuns.load());
    for (const auto& l : lines.all()) EXPECT_EQ(l.find("\"healthy\" panicked"), std::string::npos) << l;
    EXPECT_EQ(lines.all().back(), "[cron] stopped");
}

// Interval 200 ms, first run 500 ms long: it starts at ~200 and ends at
// ~700; the ticks due at 400 and 600 collapse into one run right after it,
// and the runs after that stay on the grid at 800 and 1000 (not queued: no
// run straight after the second; not re-timed from the end of a run: not
// at 900).
TEST(Scheduler, TicksDuringALongRunCollapseIntoOneAndTheGridStays) {
    Lines lines;
    struct Run { Clock::time_point start, end; };
    std::mutex mu;
    std::vector<Run> runs;
    cronEngine cron;
    cron.add("slow-first", 200ms, [&] {
        const auto start = Clock::now();
        bool first;
        {
            std::lock_guard lock(mu);
            first = runs.empty();
        }
        if (first) std::this_thread::sleep_for(500ms);
        std::lock_guard lock(mu);
        runs.push_back({start, Clock::now()});
    });
    cron.start();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return runs.size() >= 4;
    }));
    cron.stop();

    std::lock_guard lock(mu);
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i].start, runs[i - 1].end) << "runs overlap";
    // Collapsed: the second run follows the long one at once (the next grid
    // point is ~100 ms later).
    EXPECT_LT(ms(runs[1].start - runs[0].end), 50) << "second run waited for a tick";
    // On the grid: offsets between on-grid runs (their wake-up delays cancel).
    // Queued ticks would start the third run at ~700, re-timed ones at ~900.
    EXPECT_NEAR(ms(runs[2].start - runs[0].start), 600, 50);
    EXPECT_NEAR(ms(runs[3].start - runs[2].start), 200, 50);
}

TEST(Scheduler, StopWaitsForTheRunInProgress) {
    Lines lines;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    cronEngine cron;
    cron.add("device-scan-lan", 20ms, [&] {
        ++started;
        std::this_thread::sleep_for(300ms);
        ++finished;
    });
    cron.add("idle", 1h, [] {});
    cron.start();
    ASSERT_TRUE(eventually([&] { return started.load() > 0; }));
    cron.stop();
    // Every run that began (one more may follow a pending tick) has ended.
    EXPECT_EQ(finished.load(), started.load());
    const auto got = lines.all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "[cron] stopped");
    EXPECT_EQ(lines.count("[cron] job \"device-scan-lan\" stopped"), 1);
    // No run begins after stop has returned.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(started.load(), finished.load());
}

TEST(Scheduler, StartAndStopAreNoOpsWhenRepeated) {
    Lines lines;
    cronEngine cron;
    cron.stop();  // not started: nothing
    cron.start();
    cron.start();
    cron.stop();
    cron.stop();
    EXPECT_EQ(lines.all(), (std::vector<std::string>{"[cron] started 0 job(s)", "[cron] stopped"}));
}

TEST(Scheduler, NamesAreQuotedWithEscapes) {
    struct Case { const char* name; const char* quoted; };
    const Case cases[] = {
        {"device-scan-lan", R"("device-scan-lan")"},
        {"", R"("")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"a\nb\tc\rd\ae\bf\fg\vh", R"("a\nb\tc\rd\ae\bf\fg\vh")"},
        {"nul\x01\x7f", R"("nul\x01\x7f")"},
        {"bad \xff byte", R"("bad \xff byte")"},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},   // printable: kept
        {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},                              // no-break space
        {"zw\xe2\x80\x8bsp", R"("zw\u200bsp")"},                          // format character
        {"pu\xf3\xb0\x80\x80", R"("pu\U000f0000")"},                      // private use plane
    };
    for (const Case& c : cases) EXPECT_EQ(quoteEscaped(c.name, NamedEscapes::allC), c.quoted) << c.name;

    Lines lines;
    cronEngine cron;
    cron.add("odd \"name\"\n", 1500ms, [] {});
    cron.start();
    cron.stop();
    EXPECT_EQ(lines.count(R"([cron] job "odd \"name\"\n" scheduled every 1.5s)"), 1);
}

}  // namespace
}  // namespace tamrix
