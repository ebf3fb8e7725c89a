// A process that keeps changing its inventory, with the periodic save on,
// until it is killed: the crash test's child. Every 10 ms the one device
// "crash" gets the next generation number; after each change it writes
// "<generation> <steady clock ms>" to standard output.
//   storage_crash_writer FILE PERIOD_MS
#include <chrono>
#include <string>
#include <thread>

#include "inventory/inventory.hpp"
#include "storage/folder_probe.hpp"
#include "storage/periodic_save.hpp"
#include "unit/support/killed_writer.hpp"

using namespace tamrix;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Inventory::Options options;
    options.filePath = argv[1];
    Inventory inventory(options);
    storage::StorageStatus status(storage::folderOf(options.filePath));
    storage::PeriodicSaveOptions save;
    save.period = std::chrono::milliseconds(std::stol(argv[2]));
    save.gather = std::chrono::milliseconds(0);
    storage::PeriodicSave saver(inventory, status, save);
    saver.start();
    for (std::int64_t gen = 1;; ++gen) {
        Device d;
        d.Id = "crash";
        d.Gen = gen;
        d.ScanIp = "10.0.0.1";
        d.UpdatedAt = Timestamp::now();
        if (inventory.DbDeviceUpsert(d)) return 1;
        if (!testing::reportProgress(static_cast<long>(gen))) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
