#include "storage/periodic_save.hpp"

#include <algorithm>
#include <system_error>

#include "log/log.hpp"

namespace tamrix::storage {

PeriodicSave::PeriodicSave(Inventory& inventory, StorageStatus& status, PeriodicSaveOptions options)
    : inventory_(inventory), status_(status), options_(options), shared_(std::make_shared<Shared>()) {
    subscription_ = inventory_.changes().subscribe([shared = shared_](const InventoryChange& change) {
        // What the file was loaded from needs no save.
        if (change.kind == InventoryChange::Kind::Loaded) return;
        std::lock_guard lock(shared->mu);
        if (!shared->firstUnsaved) {
            shared->firstUnsaved = Clock::now();
            shared->wake.notify_all();
        }
    });
}

PeriodicSave::~PeriodicSave() { stop(); }

void PeriodicSave::start() {
    std::lock_guard lock(shared_->mu);
    if (task_.joinable() || stopping_) return;
    try {
        task_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        log::error("failed to start the periodic save", {{"error", e.what()}});
    }
}

void PeriodicSave::stop() {
    subscription_.reset();
    {
        std::lock_guard lock(shared_->mu);
        stopping_ = true;
    }
    shared_->wake.notify_all();
    if (task_.joinable()) task_.join();
}

std::uint64_t PeriodicSave::saves() const {
    std::lock_guard lock(shared_->mu);
    return saves_;
}

void PeriodicSave::run() {
    Shared& sh = *shared_;
    std::unique_lock lock(sh.mu);
    for (;;) {
        sh.wake.wait(lock, [&] { return stopping_ || sh.firstUnsaved; });
        if (stopping_) return;
        // Within a period of the first unsaved change (the last save began
        // before it), and never sooner than a period after the last save.
        Clock::time_point due = *sh.firstUnsaved + std::min(options_.gather, options_.period);
        if (lastSave_) due = std::max(due, *lastSave_ + options_.period);
        if (sh.wake.wait_until(lock, due, [&] { return stopping_; })) return;
        // Changes from here on wait for the next save.
        sh.firstUnsaved.reset();
        lastSave_ = Clock::now();
        lock.unlock();
        saveNow();
        lock.lock();
        ++saves_;
    }
}

void PeriodicSave::saveNow() {
    // Said at start and on the page; the stop's save tries once more.
    if (status_.folderNotWritable()) return;
    auto failed = inventory_.DbSave();
    bool wasFailing = false;
    {
        std::lock_guard lock(shared_->mu);
        wasFailing = failing_;
        failing_ = failed.has_value();
        // A failed save is tried again a period later, whether or not more
        // changes come.
        if (failed && !shared_->firstUnsaved) shared_->firstUnsaved = Clock::now();
    }
    status_.setInventorySave(failed ? MaybeError(failed->error) : std::nullopt);
    if (failed && !wasFailing) {
        if (failed->encoding) log::error("failed to marshal db", {{"error", failed->error}});
        else log::error("failed to write db file", {{"error", failed->error}});
    } else if (!failed && wasFailing) {
        log::info("db file is written again", {{"file", inventory_.filePath()}});
    }
}

}  // namespace tamrix::storage
