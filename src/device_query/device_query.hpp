#pragma once
// The devices page's query (?q=&status=&sort=) applied on the server: the
// same devices in the same order as the page shows for the same address.
// Both sides read tests/cases/device_query_cases.json.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "inventory/device.hpp"
#include "inventory/device_summary.hpp"
#include "inventory/record_facts.hpp"

namespace tamrix::device_query {

enum class StatusFilter { Any, Online, Offline, Update, Restart, Password, WeakSignal, Retired };

enum class Column { Status, Name, Address, Model, App, Gen, Firmware, Update, Auth, LastSeen };

struct Sort {
    enum class Kind { Model, Status, UpdatedDesc, OfflineFirst, RecentlyOffline, ByColumn } kind = Kind::Model;
    Column column = Column::Name;
    bool descending = false;
};

struct Query {
    std::string q;
    StatusFilter status = StatusFilter::Any;
    Sort sort;
};

// The longest search text the page takes from its address, in characters.
inline constexpr std::size_t kMaxSearchChars = 200;

// Reads the three parameters (absent or empty: the page's defaults). Unlike
// the page, which falls back to its defaults, a value it would not write is
// an error naming the parameter.
Result<Query> parseQuery(std::optional<std::string_view> q, std::optional<std::string_view> status,
                         std::optional<std::string_view> sort);

// What the backend decided of a device: online or not (the history's
// decision, or the page's rule where the history has none), retired by the
// operator, and since when it is offline (its last answer).
struct DecidedState {
    bool online = false;
    bool retired = false;
    std::optional<std::int64_t> offlineSince;  // UTC ms; none when online or never seen
};
using StateOf = std::function<DecidedState(const Device&)>;

// A record as the query reads it: its own fields and the facts of its
// free-form objects.
struct QueryRecord {
    const Device* device;
    const RecordFacts* facts;
};

bool matchesSearch(const Device& d, const RecordFacts& f, std::string_view search);
// Retired devices match only the retired filter; it matches nothing else.
bool matchesStatus(const Device& d, const RecordFacts& f, StatusFilter status, const DecidedState& state);

// The records the page shows for `query`, in its order, as places in `records`.
std::vector<std::size_t> queryOrder(const std::vector<QueryRecord>& records, const Query& query, const StateOf& stateOf);
// The same for whole records (their facts read from their objects) and for
// the inventory's summaries (the facts it keeps).
std::vector<const Device*> applyQuery(const std::vector<Device>& devices, const Query& query, const StateOf& stateOf);
std::vector<const DeviceSummary*> applyQuery(const std::vector<DeviceSummary>& summaries, const Query& query,
                                             const StateOf& stateOf);

}  // namespace tamrix::device_query
