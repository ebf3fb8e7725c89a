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

}  // namespace
}  // namespace tamrix
