// A process that writes a burst of history events until it is killed: the
// crash test's child. Publishes address changes of 20 devices, the n-th
// change moving its device to the address that encodes n, and after each
// chunk writes "<changes published> <steady clock ms>" to standard output.
//   history_crash_writer FILE
#include <chrono>
#include <string>
#include <thread>

#include "history/history.hpp"
#include "unit/support/killed_writer.hpp"

using namespace tamrix;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    InventoryChanges changes;
    history::History h(argv[1], changes);
    h.start();
    constexpr int kDevices = 20;
    constexpr int kChunk = 400;  // every 20 ms: 20,000 changes a second
    long n = 0;
    for (;;) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        for (int i = 0; i < kChunk; ++i, ++n) {
            InventoryChange c;
            c.kind = InventoryChange::Kind::Upserted;
            c.after.Id = "crash" + std::to_string(n % kDevices);
            c.after.ScanIp = "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
                             std::to_string(n % 256);
            c.after.UpdatedAt = Timestamp::now();
            changes.publish(c);
        }
        if (!testing::reportProgress(n)) return 1;
        std::this_thread::sleep_until(next);
    }
}
