#pragma once
// The one in-process notification of inventory changes. The inventory
// publishes every change it makes, after the change is in the table and
// outside the table's lock; history, metrics and the live page subscribe
// here instead of each polling the table.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "inventory/device.hpp"

namespace tamrix {

struct InventoryChange {
    enum class Kind {
        Loaded,    // read from db.json at start
        Upserted,  // a scan stored the whole record (new or replaced)
        Refreshed, // a refresh stored status, configuration and update time
    };
    Kind kind = Kind::Upserted;
    // The record's own fields before the change (absent for an id new to the
    // table), its free-form objects left null.
    std::optional<Device> before;
    // The record after the change. Its free-form objects are those this
    // change stored; an object the change left as it was (a refresh whose
    // query failed) is null here, so a subscriber keeps what it learned
    // from an earlier change. The objects are shared and never modified.
    Device after;
    // The table's version once this change was made.
    std::uint64_t version = 0;
};

// Subscribers are called on the thread that made the change, one change at a
// time and in the order the changes were made. They must be quick (queue the
// work, do not block) and must not call back into the inventory's writers.
class InventoryChanges {
public:
    using Subscriber = std::function<void(const InventoryChange&)>;

    // Ends the subscription when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription() { reset(); }
        void reset();

    private:
        friend class InventoryChanges;
        struct Registry;
        Subscription(std::weak_ptr<Registry> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        std::weak_ptr<Registry> owner_;
        std::uint64_t id_ = 0;
    };

    InventoryChanges();

    [[nodiscard]] Subscription subscribe(Subscriber s);

    // Called by the inventory, serialised by its writers' order.
    void publish(const InventoryChange& change) const;

    bool hasSubscribers() const;

private:
    std::shared_ptr<Subscription::Registry> registry_;
};

struct InventoryChanges::Subscription::Registry {
    std::mutex mu;
    std::uint64_t lastId = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Subscriber>>> subscribers;
    void remove(std::uint64_t id) {
        std::lock_guard lock(mu);
        std::erase_if(subscribers, [id](const auto& entry) { return entry.first == id; });
    }
};

// Defined here, where the registry is a complete type.
inline void InventoryChanges::Subscription::reset() {
    if (auto owner = owner_.lock()) owner->remove(id_);
    owner_.reset();
}

inline InventoryChanges::InventoryChanges() : registry_(std::make_shared<Subscription::Registry>()) {}

inline InventoryChanges::Subscription InventoryChanges::subscribe(Subscriber s) {
    std::lock_guard lock(registry_->mu);
    const std::uint64_t id = ++registry_->lastId;
    registry_->subscribers.emplace_back(id, std::make_shared<Subscriber>(std::move(s)));
    return Subscription(registry_, id);
}

inline void InventoryChanges::publish(const InventoryChange& change) const {
    std::vector<std::shared_ptr<Subscriber>> current;
    {
        std::lock_guard lock(registry_->mu);
        current.reserve(registry_->subscribers.size());
        for (const auto& [id, s] : registry_->subscribers) current.push_back(s);
    }
    for (const auto& s : current) (*s)(change);
}

inline bool InventoryChanges::hasSubscribers() const {
    std::lock_guard lock(registry_->mu);
    return !registry_->subscribers.empty();
}

}  // namespace tamrix
