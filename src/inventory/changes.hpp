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

namespace detail {
// The subscribers of one InventoryChanges; subscriptions hold it weakly.
struct ChangeSubscribers {
    using Subscriber = std::function<void(const InventoryChange&)>;
    std::mutex mu;
    std::uint64_t lastId = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Subscriber>>> list;
    void remove(std::uint64_t id) {
        std::lock_guard lock(mu);
        std::erase_if(list, [id](const auto& entry) { return entry.first == id; });
    }
};
}  // namespace detail

// Subscribers are called on the thread that made the change, one change at a
// time and in the order the changes were made. They must be quick (queue the
// work, do not block) and must not call back into the inventory's writers.
class InventoryChanges {
public:
    using Subscriber = detail::ChangeSubscribers::Subscriber;

    // Ends the subscription when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                owner_ = std::move(other.owner_);
                id_ = other.id_;
            }
            return *this;
        }
        ~Subscription() { reset(); }
        void reset() {
            if (auto owner = owner_.lock()) owner->remove(id_);
            owner_.reset();
        }

    private:
        friend class InventoryChanges;
        Subscription(std::weak_ptr<detail::ChangeSubscribers> owner, std::uint64_t id)
            : owner_(std::move(owner)), id_(id) {}
        std::weak_ptr<detail::ChangeSubscribers> owner_;
        std::uint64_t id_ = 0;
    };

    InventoryChanges() : subscribers_(std::make_shared<detail::ChangeSubscribers>()) {}

    [[nodiscard]] Subscription subscribe(Subscriber s) {
        std::lock_guard lock(subscribers_->mu);
        const std::uint64_t id = ++subscribers_->lastId;
        subscribers_->list.emplace_back(id, std::make_shared<Subscriber>(std::move(s)));
        return Subscription(subscribers_, id);
    }

    // Called by the inventory, serialised by its writers' order.
    void publish(const InventoryChange& change) const {
        std::vector<std::shared_ptr<Subscriber>> current;
        {
            std::lock_guard lock(subscribers_->mu);
            current.reserve(subscribers_->list.size());
            for (const auto& entry : subscribers_->list) current.push_back(entry.second);
        }
        for (const auto& s : current) (*s)(change);
    }

    bool hasSubscribers() const {
        std::lock_guard lock(subscribers_->mu);
        return !subscribers_->list.empty();
    }

private:
    std::shared_ptr<detail::ChangeSubscribers> subscribers_;
};

}  // namespace tamrix
