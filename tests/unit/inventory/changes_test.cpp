// The inventory's one notification: every change reaches each subscriber
// once, in the order the changes were made, with the record before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inventory_fixture.hpp"

namespace tamrix::testing {
namespace {

using Kind = InventoryChange::Kind;

json::SharedObject object(const char* text) { return json::share(json::Value::parse(text)); }

Device record(const std::string& id, const std::string& ip) {
    Device d;
    d.Id = id;
    d.Model = "EX-100";
    d.ScanIp = ip;
    d.TamrixStatus = object(R"({"sys":{"v":1}})");
    d.TamrixSetting = object(R"({"name":"first"})");
    return d;
}

class InventoryChangesTest : public InventoryTest {
protected:
    // Returns a copy made under the lock, so a test can examine it while writers may still be
    // publishing.
    std::vector<InventoryChange> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    // The callback uses this fixture's members, so the subscription must end before the fixture
    // does; the tests hold it in a local variable. The callback takes the lock because changes can
    // be published from several writer threads.
    InventoryChanges::Subscription subscribe() {
        return inventory().changes().subscribe([this](const InventoryChange& c) {
            std::lock_guard lock(mu_);
            seen_.push_back(c);
        });
    }

private:
    std::mutex mu_;
    std::vector<InventoryChange> seen_;
};

TEST_F(InventoryChangesTest, EachKindOfChangeCarriesTheRecordBeforeAndAfter) {
    auto subscription = subscribe();
    // The inventory calls return an error or nothing, so ASSERT_FALSE here means success.
    ASSERT_FALSE(DbDeviceUpsert(record("a", "10.0.0.1")));
    ASSERT_FALSE(DbDeviceUpsert(record("a", "10.0.0.2")));
    // A refresh whose configuration query failed: only the status is new.
    ASSERT_FALSE(DbDeviceUpdateStatusSetting("a", object(R"({"sys":{"v":2}})"), nullptr));
    // Refused changes are not published.
    EXPECT_TRUE(DbDeviceUpsert(Device{}));
    EXPECT_TRUE(DbDeviceUpdateStatusSetting("missing", nullptr, nullptr));

    const auto changes = seen();
    // Two upserts and one refresh; the two refused calls add nothing. Reading the list straight
    // away relies on subscribers having been called before the change returns.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, Kind::Upserted);
    // The first upsert of "a" creates the record, so there is no earlier state to carry.
    EXPECT_FALSE(changes[0].before);
    EXPECT_EQ(changes[0].after.ScanIp, "10.0.0.1");

    EXPECT_EQ(changes[1].kind, Kind::Upserted);
    ASSERT_TRUE(changes[1].before);
    EXPECT_EQ(changes[1].before->ScanIp, "10.0.0.1");
    EXPECT_EQ(changes[1].before->TamrixStatus, nullptr);  // own fields only
    EXPECT_EQ(changes[1].after.ScanIp, "10.0.0.2");

    EXPECT_EQ(changes[2].kind, Kind::Refreshed);
    ASSERT_TRUE(changes[2].before);
    EXPECT_NE(changes[2].before->UpdatedAt, changes[2].after.UpdatedAt);
    ASSERT_TRUE(changes[2].after.TamrixStatus);
    EXPECT_EQ((*changes[2].after.TamrixStatus)["sys"]["v"], 2);
    EXPECT_EQ(changes[2].after.TamrixSetting, nullptr);  // left as it was
    EXPECT_EQ(changes[2].after.ScanIp, "10.0.0.2");

    for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_GT(changes[i].version, changes[i - 1].version);
    // The last change carries the version the table has now.
    EXPECT_EQ(changes.back().version, DbDeviceVersion());

    // Once the subscription ends, nothing more arrives.
    subscription.reset();
    ASSERT_FALSE(DbDeviceUpsert(record("b", "10.0.0.3")));
    EXPECT_EQ(seen().size(), 3u);
}

TEST_F(InventoryChangesTest, ALoadPublishesEveryRecordUnderItsName) {
    // The key "x" and the inner id "y" differ on purpose, to show which one the loaded record
    // gets. "z" has no fields at all and must still be published.
    writeDbFile(R"({"x": {"id": "y", "scan_ip": "10.0.0.9", "tamrix_setting": {"name": "boiler"}}, "z": {}})");
    auto subscription = subscribe();
    DbLoad();
    auto changes = seen();
    ASSERT_EQ(changes.size(), 2u);
    // Sorted by id because the test does not depend on the order in which a load publishes its
    // records.
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.after.Id < b.after.Id; });
    EXPECT_EQ(changes[0].kind, Kind::Loaded);
    EXPECT_EQ(changes[0].after.Id, "x");  // the name the file gives, as the table keys it
    EXPECT_EQ(changes[0].after.ScanIp, "10.0.0.9");
    ASSERT_TRUE(changes[0].after.TamrixSetting);
    EXPECT_EQ((*changes[0].after.TamrixSetting)["name"], "boiler");
    EXPECT_EQ(changes[1].after.Id, "z");
}

// Writers on many threads: each subscriber sees every change once, in the
// order of the table's versions.
TEST_F(InventoryChangesTest, ConcurrentWritersPublishInTheOrderOfTheirChanges) {
    auto subscription = subscribe();
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // The ids repeat from d0 to d9, so all four threads compete for the same ten
                // records.
                const std::string id = "d" + std::to_string(i % 10);
                // Threads 1 and 3 upsert, which must succeed. Threads 0 and 2 refresh, which may
                // fail while no upsert has created the id yet, so their result is ignored.
                if (t % 2) EXPECT_FALSE(DbDeviceUpsert(record(id, "10.0.1." + std::to_string(t))));
                else (void)DbDeviceUpdateStatusSetting(id, object(R"({"n":1})"), nullptr);
            }
        });
    }
    for (auto& w : writers) w.join();
    const auto changes = seen();
    // The two upserting threads alone make 4 / 2 * 200 = 400 changes. Refreshes refused for a
    // missing id publish nothing, so the total can lie anywhere from 400 to 800.
    ASSERT_GE(changes.size(), static_cast<std::size_t>(kThreads / 2 * kEach));
    // A step of exactly one rules out lost, repeated and reordered changes at once: a lost change
    // would leave a gap, and a repeated one a step of zero.
    for (std::size_t i = 1; i < changes.size(); ++i) ASSERT_EQ(changes[i].version, changes[i - 1].version + 1) << i;
}

}  // namespace
}  // namespace tamrix::testing
