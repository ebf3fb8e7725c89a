// kill -9 during a burst of writes: the file passes PRAGMA integrity_check,
// holds a gap-free prefix of the events with the states that go with them,
// and lost only what was published in the last moment before the kill.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "history/history.hpp"
#include "history/sqlite.hpp"
#include "json/json.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/support/killed_writer.hpp"

namespace tamrix::history {
namespace {

long addressNumber(const std::string& ip) {
    long a, b, c, d;
    char dot;
    std::istringstream in(ip);
    in >> a >> dot >> b >> dot >> c >> dot >> d;
    return (b * 256 + c) * 256 + d;
}

TEST(HistoryCrash, KillDuringABurstLosesAtMostTheLastMomentAndLeavesASoundFile) {
    tamrix::testing::TempDir dir;
    const std::string file = dir / "site.sqlite";
    // "<published> <ms>" lines: how many changes were published by when.
    const auto run = tamrix::testing::runAndKill(TAMRIX_HISTORY_CRASH_WRITER, {file}, std::chrono::milliseconds(3000));
    ASSERT_TRUE(run.killed) << "the writer ended before the kill";
    const long killedAt = run.killedAtMs;
    const std::map<long, long>& publishedBy = run.countAt;  // ms -> changes published
    ASSERT_FALSE(publishedBy.empty());

    auto db = sql::Connection::open(file, sql::Connection::Mode::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message();
    auto check = (*db)->queryText("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok()) << check.error().message();
    EXPECT_EQ(*check, "ok");

    // The address changes in the file are exactly changes 1..M-1 (change 0
    // of each device is its discovery), each once, in id order.
    auto st = (*db)->prepare("SELECT kind, device_id, details FROM events WHERE device_id != '' ORDER BY id");
    ASSERT_TRUE(st.ok());
    std::map<std::string, long> lastOfDevice;
    long expected = 0;
    long discovered = 0;
    for (;;) {
        auto row = st->step();
        ASSERT_TRUE(row.ok());
        if (!*row) break;
        const auto details = json::parse(st->columnText(2));
        ASSERT_TRUE(details.ok());
        const long n = addressNumber((*details)[st->columnInt(0) == 0 ? "address" : "to"].get<std::string>());
        ASSERT_EQ(n, expected) << "a gap or a repeat in the events";
        discovered += st->columnInt(0) == 0;
        lastOfDevice[std::string(st->columnText(1))] = n;
        ++expected;
    }
    EXPECT_EQ(discovered, 20);
    // Each device's stored state is the one its last stored event left.
    auto states = (*db)->prepare("SELECT device_id, scan_ip FROM device_state");
    ASSERT_TRUE(states.ok());
    std::size_t stateRows = 0;
    for (;;) {
        auto row = states->step();
        ASSERT_TRUE(row.ok());
        if (!*row) break;
        ++stateRows;
        EXPECT_EQ(addressNumber(std::string(states->columnText(1))), lastOfDevice[std::string(states->columnText(0))]);
    }
    EXPECT_EQ(stateRows, lastOfDevice.size());

    // The writer is at most a second behind; one more second allows for a
    // machine whose other work delays the writer thread.
    const long promisedMs = 1000, slackMs = 1000;
    auto before = publishedBy.upper_bound(killedAt - promisedMs - slackMs);
    const long mustHave = before == publishedBy.begin() ? 0 : std::prev(before)->second;
    const long published = publishedBy.rbegin()->second;
    EXPECT_GT(mustHave, 0) << "the burst was too short to tell";
    EXPECT_GE(expected, mustHave) << "lost events published long before the kill";
    // How far behind the file was, for the record.
    long lagMs = 0;
    for (const auto& [ms, n] : publishedBy)
        if (n > expected) {
            lagMs = killedAt - ms;
            break;
        }
    std::printf("published %ld, stored %ld, the file was at most %ld ms behind at the kill\n", published, expected, lagMs);

    // Started again: the stop the kill left unrecorded comes first, dated at
    // the last moment the file was written, and the start says it was not
    // an orderly one.
    auto lastEvent = (*db)->queryInt("SELECT max(time_ms) FROM events WHERE device_id != ''");
    ASSERT_TRUE(lastEvent.ok());
    db.value().reset();
    InventoryChanges changes;
    History again(file, changes);
    again.start();
    EventQuery q;
    q.limit = 3;
    auto page = again.events(q);
    ASSERT_TRUE(page.ok()) << page.error().message();
    ASSERT_GE(page->size(), 3u);
    const Event& started = (*page)[0];
    const Event& stopped = (*page)[1];
    EXPECT_EQ(started.kind, EventKind::MonitoringStarted);
    EXPECT_EQ(started.deviceId, "");
    EXPECT_EQ(started.details, json::Value({{"clean_stop", false}}));
    EXPECT_EQ(stopped.kind, EventKind::MonitoringStopped);
    EXPECT_EQ(stopped.deviceId, "");
    EXPECT_GE(stopped.time, *lastEvent) << "no earlier than the last event written";
    EXPECT_LE(stopped.time, started.time);
    EXPECT_EQ((*page)[2].kind, EventKind::AddressChanged) << "nothing between the last write and the start";
}

}  // namespace
}  // namespace tamrix::history
