// The history on a real file: a restart repeats no event, a file that is not
// a sound one of the program is set aside and a fresh one made (one of a
// newer program is left alone), a file or folder that cannot be written is
// served as it is, a stop ends what still works on the file, a full file
// keeps the events it cannot take (bounded) with one WARN and the history
// goes on, and the file stays bounded at start and while it runs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "history/history.hpp"
#include "history/sqlite.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/discovery/log_capture.hpp"
#include "unit/history/crafted_history_files.hpp"
#include "unit/history/history_support.hpp"

namespace tamrix::history {
namespace {

using namespace history::testing;
using Kind = InventoryChange::Kind;

Millis now() { return toMillis(Timestamp::now()); }

// Every event, newest first; the program's own stops and starts only when asked.
std::vector<Event> allEvents(History& h, bool withMonitoring = false) {
    EventQuery q;
    q.limit = 1000;
    auto page = h.events(q);
    EXPECT_TRUE(page.ok()) << (page ? "" : page.error().message());
    std::vector<Event> out = page ? *page : std::vector<Event>{};
    if (!withMonitoring) std::erase_if(out, [](const Event& e) { return e.deviceId.empty(); });
    return out;
}

// Reads the file through a connection of its own, apart from the History under test. A failure
// comes back as text instead of ending the test, so an EXPECT_EQ on the result prints the SQLite
// message next to the expected value.
std::string sqliteText(const std::filesystem::path& file, const char* query) {
    auto db = sql::Connection::open(file, sql::Connection::Mode::ReadWrite);
    if (!db) return "open failed: " + db.error().message();
    auto text = (*db)->queryText(query);
    return text ? *text : "query failed: " + text.error().message();
}

// Each test builds its own History over these members, often several in turn on one file to play a
// restart. The members outlive the test body, so the change source is still there when the last
// History goes. dir must stay above file, whose initialiser reads dir.path().
class HistoryFile : public ::testing::Test {
protected:
    tamrix::testing::TempDir dir;
    std::filesystem::path file = dir.path() / "site.sqlite";
    InventoryChanges changes;
    const std::vector<std::string> models{"relay2pm", "dimmer", "meter3"};

    // The index picks both model and address and must be 0 to 2: device(1, t) is the dimmer at
    // 10.0.0.11. The same index gives the same Id on each call, which lets a test look a device up
    // again by it.
    Device device(int i, Millis seen) { return simulated(models[static_cast<std::size_t>(i)], "10.0.0." + std::to_string(10 + i), seen); }
};

TEST_F(HistoryFile, RestartRepeatsNoEvent) {
    const Millis t = now();
    {
        History h(file, changes);
        h.start();
        for (int i = 0; i < 3; ++i) changes.publish(change(Kind::Loaded, device(i, t - (i == 2 ? 600'000 : 0))));
        h.evaluate(utcTimestamp(t));
        h.flush();
        // device 2 was already offline when loaded; 0 and 1 go offline later
        h.evaluate(utcTimestamp(t + 200'000));
        Device moved = device(1, t);
        moved.ScanIp = "10.0.0.99";
        changes.publish(change(Kind::Upserted, moved));
        h.flush();
        const auto events = allEvents(h);
        ASSERT_EQ(events.size(), 6u);  // 3 discovered, 2 offline, 1 address_changed
        h.stop();
    }
    EXPECT_EQ(sqliteText(file, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(sqliteText(file, "PRAGMA journal_mode"), "wal");

    // The program starts again over the db.json it saved before: the same
    // records, the same evaluation.
    History h(file, changes);
    h.start();
    for (int i = 0; i < 3; ++i) changes.publish(change(Kind::Loaded, device(i, t - (i == 2 ? 600'000 : 0))));
    h.evaluate(utcTimestamp(t + 200'000));
    h.flush();
    EXPECT_EQ(allEvents(h).size(), 6u) << "a restart repeated an event";
    const auto states = h.states();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states.at(device(1, t).Id).scanIp, "10.0.0.99");
    for (const auto& [id, s] : states) EXPECT_FALSE(s.online) << id;

    // One transition afterwards gives one event.
    changes.publish(change(Kind::Refreshed, device(0, t + 300'000)));
    h.evaluate(utcTimestamp(t + 300'000));
    h.flush();
    const auto events = allEvents(h);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events.front().kind, EventKind::Online);
    EXPECT_GT(events.front().id, events[1].id);
}

// An orderly stop and a start: both recorded, the time between is no data
// in a device's availability, and the device is unchecked until asked.
TEST_F(HistoryFile, TheStoppedTimeIsNoDataForEveryDevice) {
    const Millis t = now();
    const Device d = device(0, t);
    {
        History h(file, changes);
        h.start();
        changes.publish(change(Kind::Loaded, d));
        h.flush();
        EXPECT_TRUE(h.state(d.Id)->checked) << "first seen in this run";
        h.stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    History h(file, changes);
    h.start();
    h.flush();
    const auto events = allEvents(h, true);
    ASSERT_EQ(events.size(), 4u);  // started, discovered, stopped, started
    EXPECT_EQ(events[0].kind, EventKind::MonitoringStarted);
    EXPECT_EQ(events[0].details, json::Value({{"clean_stop", true}}));
    EXPECT_EQ(events[1].kind, EventKind::MonitoringStopped);
    EXPECT_EQ(events[2].kind, EventKind::Discovered);
    EXPECT_EQ(events[3].kind, EventKind::MonitoringStarted);
    const Millis stoppedAt = events[1].time, startedAt = events[0].time;
    ASSERT_GE(startedAt - stoppedAt, 30);

    const auto state = h.state(d.Id);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->checked) << "not asked since the start";
    EXPECT_TRUE(state->online) << "as it was at the stop";

    auto answer = h.deviceHistory(d.Id, t - 1000, now() + 1, 100);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    const auto& iv = answer->availability.intervals;
    ASSERT_EQ(iv.size(), 4u);
    EXPECT_FALSE(iv[0].known) << "before it was first seen";
    EXPECT_TRUE(iv[1].known && iv[1].online);
    EXPECT_EQ(iv[2], (Interval{stoppedAt, startedAt, false, false})) << "the program's stopped time";
    EXPECT_TRUE(iv[3].known && iv[3].online);
    EXPECT_DOUBLE_EQ(answer->availability.onlineRatio, 1.0) << "only known time counts";
}

// Every crafted file: set aside under a dated name (a link as the link) with
// one WARN, and a fresh file records; or, from a newer program, left as it
// is with no history kept. Neither it nor what a link points at is written.
TEST_F(HistoryFile, FileThatIsNotASoundOneOfTheProgramIsSetAsideOrLeftAloneUnwritten) {
    for (const CraftedFile& c : craftedHistoryFiles()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        c.make(dir.path());
        if (::testing::Test::HasFatalFailure()) return;
        const auto before = snapshot(dir.path());
        LogCapture log;
        History h(file, changes);
        h.start();
        changes.publish(change(Kind::Upserted, device(0, now())));
        h.flush();

        if (!c.setAside) {
            EXPECT_EQ(log.count("WARN history database is from a newer version of the program, left untouched; "
                                "events are not recorded"),
                      1u);
            EXPECT_EQ(h.fileState(), FileState::NewerVersion);
            EXPECT_FALSE(h.events({}).ok()) << "no history is served";
            h.stop();
            EXPECT_EQ(differingNames(before, snapshot(dir.path())), "") << "not a byte changed, no file made";
            EXPECT_EQ(log.count("history database"), 1u);
            continue;
        }
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("site.sqlite.unreadable-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm") &&
                !name.ends_with("-journal"))
                aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        const std::string asideName = aside.front().filename().string();
        EXPECT_EQ(asideName.size(), std::string("site.sqlite.unreadable-20250301-140322").size());
        ASSERT_EQ(log.count("WARN history database unreadable, renamed and started afresh"), 1u);
        EXPECT_EQ(log.count("history database"), 1u);
        EXPECT_TRUE(log.has(aside.front().string())) << "the WARN names the file it renamed";
        EXPECT_EQ(h.fileState(), FileState::Recording);
        EXPECT_EQ(allEvents(h).size(), 1u) << "the fresh file records";
        h.stop();

        auto after = snapshot(dir.path());
        for (const char* fresh : {"site.sqlite", "site.sqlite-wal", "site.sqlite-shm"}) after.erase(fresh);
        EXPECT_EQ(differingNames(renamedAs(before, asideName), after), "") << "everything as it was, under the dated name";
        EXPECT_EQ(sqliteText(file, "PRAGMA integrity_check"), "ok");
    }
}

// The scope runs as a user that may not write what root made (root may
// write any file); without root the permission bits alone decide.
class Unprivileged {
public:
    static constexpr unsigned kNobody = 65534;
    Unprivileged() : root_(::geteuid() == 0) {
        if (root_) {
            EXPECT_EQ(::seteuid(kNobody), 0);
        }
    }
    ~Unprivileged() {
        if (root_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool root_;
};

// A file or a folder that cannot be written: the history there is served,
// nothing is written (no side file either) and one WARN names the cause.
TEST_F(HistoryFile, ReadOnlyFileOrFolderIsServedAsItIs) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    const auto own = [&](const fs::path& p, bool byNobody, fs::perms mode) {
        if (root) {
            ASSERT_EQ(::chown(p.c_str(), byNobody ? Unprivileged::kNobody : 0, 0), 0);
        }
        fs::permissions(p, mode);
    };
    const struct {
        const char* name;
        bool fileWritable;
        FileState state;
        const char* cause;
    } cases[] = {
        {"the file cannot be written", false, FileState::ReadOnlyFile, "cause=\"the file cannot be written\""},
        {"its folder cannot be written", true, FileState::ReadOnlyFolder, "cause=\"its folder cannot be written\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(dir.path(), fs::perms(0755));
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        crafted::programFile(file, 5);
        if (::testing::Test::HasFatalFailure()) return;
        own(file, c.fileWritable, c.fileWritable ? fs::perms(0644) : fs::perms(0444));
        own(dir.path(), c.fileWritable == false, c.fileWritable ? fs::perms(0555) : fs::perms(0755));
        const auto before = snapshot(dir.path());
        LogCapture log;
        {
            Unprivileged nobody;
            History h(file, changes);
            h.start();
            EXPECT_EQ(allEvents(h).size(), 5u) << "what the file holds is served";
            changes.publish(change(Kind::Upserted, device(0, now())));
            h.flush();
            EXPECT_EQ(allEvents(h).size(), 5u);
            EXPECT_TRUE(h.knows(device(0, now()).Id)) << "the decision goes on in memory";
            EXPECT_EQ(h.fileState(), c.state);
            h.stop();
        }
        EXPECT_EQ(log.count("WARN history database is read-only, the recorded history is served and new events are "
                            "not recorded"),
                  1u);
        EXPECT_EQ(log.count(c.cause), 1u);
        EXPECT_EQ(log.count("history"), 1u) << "one WARN and no other line";
        EXPECT_EQ(differingNames(before, snapshot(dir.path())), "") << "not a byte written, no side file made";
        fs::permissions(dir.path(), fs::perms(0755));
    }
}

// A statement that would wait long (here for a lock another connection
// holds) is ended when the program stops: stop() returns, the change it
// could not write is not in the file, and the other connection goes on.
TEST_F(HistoryFile, StopEndsWhatStillWorksOnTheFile) {
    crafted::programFile(file);
    auto other = sql::Connection::open(file, sql::Connection::Mode::ReadWrite);
    ASSERT_TRUE(other.ok());
    ASSERT_FALSE((*other)->exec("PRAGMA journal_mode = WAL; BEGIN IMMEDIATE"));
    HistoryOptions options;
    options.store.writeBudget = std::chrono::minutes(30);  // longer than any test may take
    options.stopGrace = std::chrono::milliseconds(50);
    {
        LogCapture log;
        History h(file, changes, options);
        h.start();
        changes.publish(change(Kind::Upserted, device(0, now())));
        h.stop();
    }
    EXPECT_FALSE((*other)->exec("COMMIT"));
    EXPECT_EQ(sqliteText(file, "SELECT count(*) FROM events"), "3");
}

TEST_F(HistoryFile, FullFileKeepsEventsUpToTheirBoundWithOneWarnAndGoesOn) {
    LogCapture log;
    HistoryOptions options;
    options.store.maxPageCount = 40;  // a disk with room for a few hundred events
    options.maxUnwritten = 50;
    options.retryEvery = std::chrono::milliseconds(20);
    History h(file, changes, options);
    h.start();
    const Millis t = now();
    changes.publish(change(Kind::Upserted, device(0, t)));
    h.flush();
    ASSERT_EQ(allEvents(h).size(), 1u);
    EXPECT_FALSE(h.writeState().failing);

    // Flushes of address changes until the file is full, then some more.
    Device d = device(0, t);
    std::size_t flushes = 0;
    while (!h.writeState().failing && flushes < 1000) {
        for (int i = 0; i < 20; ++i) {
            d.ScanIp = "10.2." + std::to_string(flushes % 250) + "." + std::to_string(i + 1);
            changes.publish(change(Kind::Upserted, d));
        }
        h.flush();
        ++flushes;
    }
    ASSERT_LT(flushes, 1000u) << "the file never filled up";
    const std::size_t kept = allEvents(h).size();
    EXPECT_EQ(h.writeState().unwritten, 20u) << "the failed flush's events wait";
    EXPECT_TRUE(h.writeState().diskFull);
    for (int more = 0; more < 5; ++more) {
        for (int i = 0; i < 20; ++i) {
            d.ScanIp = "10.3." + std::to_string(more) + "." + std::to_string(i + 1);
            changes.publish(change(Kind::Upserted, d));
        }
        h.flush();
    }
    EXPECT_EQ(log.count("history events cannot be written"), 1u) << "one WARN for the whole fault";
    EXPECT_EQ(log.count("history events wait beyond their bound, the oldest are dropped"), 1u);
    const WriteState w = h.writeState();
    EXPECT_TRUE(w.failing);
    EXPECT_EQ(w.unwritten, 50u) << "bounded";
    EXPECT_EQ(w.dropped, 70u);
    EXPECT_EQ(allEvents(h).size(), kept) << "nothing half-written";
    EXPECT_EQ(sqliteText(file, "PRAGMA integrity_check"), "ok");
    // The decision went on in memory: the last address is known.
    EXPECT_EQ(h.state(d.Id)->scanIp, "10.3.4.20");
}

TEST_F(HistoryFile, PrunedToTheNewestEventsAndTheAgeLimitAtStart) {
    const Millis t = now();
    {
        History h(file, changes);
        h.start();
        Device d = device(0, t);
        for (int i = 0; i < 50; ++i) {
            d.ScanIp = "10.4.0." + std::to_string(i + 1);
            changes.publish(change(Kind::Upserted, d));
        }
        h.stop();
    }
    {
        HistoryOptions keep20;
        keep20.keepEvents = 20;
        History h(file, changes, keep20);
        h.start();
        // The newest 20 of the file: the first run's stop and 19 moves.
        const auto events = allEvents(h);
        ASSERT_EQ(events.size(), 19u);
        EXPECT_EQ(events.back().details["to"], "10.4.0.32") << "the newest are kept";
    }
    HistoryOptions keepAnHour;
    keepAnHour.keepAgeMs = 3600'000;
    {
        // Events older than the age limit go.
        auto db = sql::Connection::open(file, sql::Connection::Mode::ReadWrite);
        ASSERT_TRUE(db.ok());
        auto st = (*db)->prepare("UPDATE events SET time_ms = ?1 WHERE id <= (SELECT min(id) + 4 FROM events)");
        ASSERT_TRUE(st.ok());
        st->bind(1, t - 2 * 3600'000);
        ASSERT_FALSE(st->run());
    }
    History h(file, changes, keepAnHour);
    h.start();
    EXPECT_EQ(allEvents(h).size(), 14u);
}

// The pruning of a running program, without a restart: here every 50 ms
// instead of every day. 103 events stay under the slack (5 %) that prunes
// between the intervals, so only the periodic prune can cut them.
TEST_F(HistoryFile, PrunedToTheLimitsEachIntervalWhileRunning) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds pruneEvery;
        std::int64_t keepEvents;
        int backDated;  // the oldest events (the start's own first) moved to two hours ago (the age limit is one hour)
        std::size_t left;
    };
    const Case cases[] = {
        {"beyond the count: the newest are kept", 50ms, 100, 0, 100},
        {"beyond the age", 50ms, kKeepEvents, 11, 93},
        {"the interval not over yet: nothing goes", 24h, 100, 11, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        HistoryOptions options;
        options.pruneEvery = c.pruneEvery;
        options.keepEvents = c.keepEvents;
        options.keepAgeMs = 3600'000;
        History h(file, changes, options);
        h.start();
        const Millis t = now();
        Device d = device(0, t);
        for (int i = 0; i < 103; ++i) {  // discovered, then 102 moves
            d.ScanIp = "10.5.0." + std::to_string(i + 1);
            changes.publish(change(Kind::Upserted, d));
        }
        h.flush();
        if (c.backDated > 0) {
            auto db = sql::Connection::open(file, sql::Connection::Mode::ReadWrite);
            ASSERT_TRUE(db.ok());
            auto st = (*db)->prepare("UPDATE events SET time_ms = ?1 WHERE id < (SELECT min(id) + ?2 FROM events)");
            ASSERT_TRUE(st.ok());
            st->bind(1, t - 2 * 3600'000).bind(2, c.backDated);
            ASSERT_FALSE(st->run());
        }
        // Once an interval has passed since the last prune, the next flush
        // includes one.
        std::this_thread::sleep_for(2 * std::min(c.pruneEvery, std::chrono::milliseconds(50)));
        h.evaluate(utcTimestamp(now()));
        h.flush();
        const auto events = allEvents(h);
        EXPECT_EQ(events.size(), c.left);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().details["to"], "10.5.0.103") << "the newest event stays";
        h.stop();
    }
}

TEST_F(HistoryFile, StopWritesWhatIsQueuedAndNoThreadOutlivesIt) {
    {
        History h(file, changes);
        h.start();
        for (int i = 0; i < 3; ++i) changes.publish(change(Kind::Upserted, device(i, now())));
        // No flush comes before it, so stop itself has to write the three queued discoveries. The
        // second History below reads them from the file, not from the first one's memory.
        h.stop();
        changes.publish(change(Kind::Upserted, device(0, now())));  // after stop: not subscribed any more
        EXPECT_FALSE(changes.hasSubscribers());
    }
    History h(file, changes);
    h.start();
    EXPECT_EQ(allEvents(h).size(), 3u);
}

}  // namespace
}  // namespace tamrix::history
