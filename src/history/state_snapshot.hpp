#pragma once
// The devices' last known states as readers see them: each state is an
// immutable object shared by the history's writer, its published states and
// every reader holding it, so a read copies pointers, never the states. A
// state that changes is replaced by a new object; one already read stays as
// it was.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/iterator/indirect_iterator.hpp>

#include "history/device_state.hpp"

namespace tamrix::history {

using StatePtr = std::shared_ptr<const DeviceState>;

// Orders shared states by their id, and finds them by an id.
struct StateById {
    using is_transparent = void;
    static std::string_view key(const StatePtr& s) noexcept { return s->id; }
    static std::string_view key(std::string_view id) noexcept { return id; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return key(a) < key(b);
    }
};

// The states at one moment, by id. Holding it keeps those states alive (a
// few bytes each beside what the history holds anyway).
class StateSnapshot {
public:
    using const_iterator = boost::indirect_iterator<std::vector<StatePtr>::const_iterator>;

    StateSnapshot() = default;
    // `states` ordered by id, each id once.
    explicit StateSnapshot(std::vector<StatePtr> states) : states_(std::move(states)) {}

    const_iterator begin() const { return const_iterator(states_.begin()); }
    const_iterator end() const { return const_iterator(states_.end()); }
    std::size_t size() const noexcept { return states_.size(); }
    bool empty() const noexcept { return states_.empty(); }

    // The state of `id`; null when there is none.
    const DeviceState* find(std::string_view id) const {
        const auto it = std::lower_bound(states_.begin(), states_.end(), id, StateById{});
        return it != states_.end() && (*it)->id == id ? it->get() : nullptr;
    }

private:
    std::vector<StatePtr> states_;
};

}  // namespace tamrix::history
