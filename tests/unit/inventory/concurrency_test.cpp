// Many tasks on the inventory at once, as in a running system: scan probes
// upsert, refreshes update, handlers list and look up, and a save runs among
// them. Run under the thread sanitizer as well.
#include <atomic>
#include <thread>

#include "inventory/inventory.hpp"
#include "inventory_fixture.hpp"

namespace tamrix {
namespace {

using testing::InventoryTest;

TEST_F(InventoryTest, ConcurrentOperationsKeepTheTableWhole) {
    constexpr int kWriters = 4;
    constexpr int kIdsPerWriter = 25;
    constexpr int kRounds = 40;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};

    auto idOf = [](int writer, int i) { return "w" + std::to_string(writer) + "-" + std::to_string(i); };

    std::vector<std::thread> tasks;
    for (int w = 0; w < kWriters; ++w) {
        tasks.emplace_back([&, w] {  // discovery: insert and replace whole records
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kIdsPerWriter; ++i) {
                    Device d;
                    d.Id = idOf(w, i);
                    d.Gen = round;
                    d.TamrixStatus = json::share(json::Value{{"round", round}});
                    EXPECT_FALSE(DbDeviceUpsert(d));
                }
        });
        tasks.emplace_back([&, w] {  // refresh: update the same records
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kIdsPerWriter; ++i)
                    DbDeviceUpdateStatusSetting(idOf(w, i), json::share(json::Value{{"refresh", round}}),
                                                json::share(json::Value{{"name", "n"}}));
        });
    }
    for (int r = 0; r < 2; ++r) {
        tasks.emplace_back([&, r] {  // handlers: list and look up, reading the shared objects
            while (writing) {
                for (const Device& d : DbDeviceAll()) {
                    if (d.Id.empty() || !d.TamrixStatus || d.TamrixStatus->empty()) ++badReads;
                    json::Writer wr;
                    writeDevice(wr, d);
                }
                auto one = DbDeviceFirst(idOf(r, 3));
                if (one && one->Id != idOf(r, 3)) ++badReads;
            }
        });
    }
    tasks.emplace_back([&] {  // a save among them
        while (writing) DbUnload();
    });

    for (int i = 0; i < 2 * kWriters; ++i) tasks[static_cast<std::size_t>(i)].join();
    writing = false;
    for (std::size_t i = 2 * kWriters; i < tasks.size(); ++i) tasks[i].join();

    EXPECT_EQ(badReads.load(), 0);
    const auto all = DbDeviceAll();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kIdsPerWriter));
    for (const Device& d : all) EXPECT_EQ(d.Gen, kRounds - 1) << d.Id;
    EXPECT_EQ(linesWith("ERROR"), 0);

    // The last save, after every writer ended, holds every record.
    DbUnload();
    const auto saved = json::Value::parse(readDbFile());
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(kWriters * kIdsPerWriter));
}

// Just loaded without subscribers, records have no facts until the first
// reader of the summaries reads them outside the lock and stores them: a
// refresh that lands meanwhile must keep its own facts.
TEST_F(InventoryTest, FactsReadAfterALoadNeverUndoARefresh) {
    constexpr int kRecords = 300;
    auto idOf = [](int i) { return "d" + std::to_string(i); };
    auto named = [](const std::string& name) {
        json::Value setting = json::Value::object();
        setting["sys"]["device"]["name"] = name;
        return json::share(std::move(setting));
    };
    for (int i = 0; i < kRecords; ++i) {
        Device d;
        d.Id = idOf(i);
        d.TamrixStatus = json::share(json::Value{{"sys", {{"fw_id", "x/1.0.0"}, {"uptime", i}}}});
        d.TamrixSetting = named("loaded");
        ASSERT_FALSE(DbDeviceUpsert(d));
    }
    DbUnload();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        resetInventory();
        DbLoad();
        std::atomic<bool> reading{false};
        std::thread refresher([&] {
            while (!reading) std::this_thread::yield();
            // From the last record, so that the reader has most of them in
            // hand, facts still unread, when they change.
            for (int i = (kRecords - 1) / 3 * 3; i >= 0; i -= 3)
                EXPECT_FALSE(DbDeviceUpdateStatusSetting(idOf(i), nullptr, named("refreshed")));
        });
        reading = true;
        (void)inventory().DbDeviceSummaries();
        refresher.join();
        for (const DeviceSummary& s : inventory().DbDeviceSummaries()) {
            const int i = std::stoi(s.device.Id.substr(1));
            EXPECT_EQ(s.facts.setting.name, i % 3 == 0 ? "refreshed" : "loaded") << s.device.Id;
            EXPECT_EQ(s.facts.status.firmware, "1.0.0") << s.device.Id;
        }
    }
}

}  // namespace
}  // namespace tamrix
