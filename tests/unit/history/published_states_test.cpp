// The states the history publishes: shared with its readers, a snapshot
// stays as it was taken while the history goes on; the ids it knows include
// those still queued; a flush that changed many states is told as "read
// them whole".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/history/history_support.hpp"

namespace tamrix::history {
namespace {

using namespace history::testing;
using Kind = InventoryChange::Kind;

Millis now() { return toMillis(Timestamp::now()); }

class PublishedStates : public ::testing::Test {
protected:
    tamrix::testing::TempDir dir;
    std::filesystem::path file = dir.path() / "site.sqlite";
    InventoryChanges changes;

    static Device device(int i, Millis seen) {
        Device d = simulated("relay2pm", "10.0.0." + std::to_string(10 + i), seen);
        d.Id = "dev" + std::to_string(1000 + i);
        return d;
    }
};

TEST_F(PublishedStates, ASnapshotStaysAsItWasTakenWhileTheHistoryGoesOn) {
    const Millis t = now();
    History h(file, changes);
    h.start();
    for (int i = 2; i >= 0; --i) changes.publish(change(Kind::Loaded, device(i, t)));
    h.flush();
    const StateSnapshot before = h.stateSnapshot();
    ASSERT_EQ(before.size(), 3u);
    std::vector<std::string> ids;
    for (const DeviceState& s : before) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"dev1000", "dev1001", "dev1002"})) << "ordered by id";

    Device moved = device(1, t + 1000);
    moved.ScanIp = "10.0.0.99";
    changes.publish(change(Kind::Upserted, moved));
    h.evaluate(utcTimestamp(t + 200'000));  // 0 and 2 go offline
    h.setRetired({"dev1002"}, true);
    h.flush();

    // What was read stays whole: the changes made new states in their place.
    ASSERT_NE(before.find("dev1001"), nullptr);
    EXPECT_EQ(before.find("dev1001")->scanIp, "10.0.0.11");
    EXPECT_TRUE(before.find("dev1000")->online);
    EXPECT_FALSE(before.find("dev1002")->retired);
    EXPECT_EQ(before.find("dev0999"), nullptr);

    const StateSnapshot after = h.stateSnapshot();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.find("dev1001")->scanIp, "10.0.0.99");
    EXPECT_FALSE(after.find("dev1000")->online);
    EXPECT_TRUE(after.find("dev1002")->retired);
    // The copy and the single state say the same.
    const auto copy = h.states();
    ASSERT_EQ(copy.size(), after.size());
    for (const DeviceState& s : after) {
        EXPECT_EQ(copy.at(s.id), s);
        EXPECT_EQ(*h.state(s.id), s);
    }
}

TEST_F(PublishedStates, KnowsTheIdsStillQueuedAndThoseOnlyAnEventNames) {
    const Millis t = now();
    History h(file, changes);
    // Not started: the change waits in the queue, and its id is known.
    changes.publish(change(Kind::Loaded, device(0, t)));
    EXPECT_TRUE(h.knows("dev1000"));
    EXPECT_FALSE(h.knows("dev1001"));
    h.start();
    h.recordIdConflict("dev2000", "10.0.0.20", "10.0.0.21", utcTimestamp(t));
    h.flush();
    EXPECT_TRUE(h.knows("dev1000"));
    EXPECT_TRUE(h.state("dev1000"));
    EXPECT_TRUE(h.knows("dev2000")) << "named by an event only";
    EXPECT_FALSE(h.state("dev2000"));
    // Published later, still known once.
    changes.publish(change(Kind::Upserted, device(1000, t)));
    h.flush();
    EXPECT_TRUE(h.knows("dev2000"));
    EXPECT_TRUE(h.state("dev2000"));
}

TEST_F(PublishedStates, AFlushThatChangedManyIsToldAsReadThemWhole) {
    const Millis t = now();
    // The writer gathers until a flush is asked for, so that the many
    // changes below are one flush however slowly they are published.
    HistoryOptions options;
    options.gather = std::chrono::minutes(1);
    History h(file, changes, options);
    h.start();
    changes.publish(change(Kind::Loaded, device(0, t)));
    h.flush();
    const std::uint64_t few = h.statesVersion();

    const int many = static_cast<int>(kMaxToldStates) + 1;
    for (int i = 1; i <= many; ++i) changes.publish(change(Kind::Loaded, device(i, t)));
    h.flush();
    const std::uint64_t afterMany = h.statesVersion();
    ASSERT_GT(afterMany, few);
    EXPECT_FALSE(h.statesChangedSince(few)) << "too many to tell";
    EXPECT_EQ(h.stateSnapshot().size(), static_cast<std::size_t>(many) + 1);

    // A flush after it that changed one is told again.
    Device moved = device(5, t + 1000);
    moved.ScanIp = "10.0.0.99";
    changes.publish(change(Kind::Upserted, moved));
    h.flush();
    const auto told = h.statesChangedSince(afterMany);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->version, h.statesVersion());
    ASSERT_EQ(told->states.size(), 1u);
    EXPECT_EQ(told->states[0].id, "dev1005");
    EXPECT_EQ(told->states[0].scanIp, "10.0.0.99");
}

}  // namespace
}  // namespace tamrix::history
