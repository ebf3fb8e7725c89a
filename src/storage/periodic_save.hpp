#pragma once
// The inventory's file written while the program runs, so that a crash or a
// power cut loses at most the last minute: within a period (60 s) of a
// change and at most once a period, in the same safe way and with the same
// bytes as the save at an orderly stop. Learns of changes from the
// inventory's notification; a failed save is logged once, retried every
// period, and said on the page until a save works again. In a folder that
// failed the write check at start it does not try (the stop's save does).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "inventory/inventory.hpp"
#include "storage/storage_status.hpp"

namespace tamrix::storage {

struct PeriodicSaveOptions {
    std::chrono::milliseconds period{std::chrono::seconds(60)};
    // A first change after a quiet spell waits this long for the ones that
    // come with it (a scan's devices) before the save.
    std::chrono::milliseconds gather{std::chrono::seconds(5)};
};

class PeriodicSave {
public:
    // Subscribes at once; saves only once started.
    PeriodicSave(Inventory& inventory, StorageStatus& status, PeriodicSaveOptions options = {});
    ~PeriodicSave();  // stop()
    PeriodicSave(const PeriodicSave&) = delete;
    PeriodicSave& operator=(const PeriodicSave&) = delete;

    void start();
    // Ends the saving task without a last save (the orderly stop makes its own).
    void stop();

    // Saves done and failed since start; for tests.
    std::uint64_t saves() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();
    void saveNow();

    // What the change subscriber shares with the saving task: a change
    // published while this object goes away still finds it.
    struct Shared {
        std::mutex mu;
        std::condition_variable wake;
        std::optional<Clock::time_point> firstUnsaved;  // the first change since the last save
    };

    Inventory& inventory_;
    StorageStatus& status_;
    const PeriodicSaveOptions options_;
    std::shared_ptr<Shared> shared_;
    InventoryChanges::Subscription subscription_;

    // Guarded by shared_->mu.
    std::optional<Clock::time_point> lastSave_;  // the last save's start (done or failed)
    bool stopping_ = false;
    bool failing_ = false;
    std::uint64_t saves_ = 0;
    std::thread task_;
};

}  // namespace tamrix::storage
