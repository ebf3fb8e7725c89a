#pragma once
// The history's database file: the events and each device's last known
// state. One Store (the writer's connection) and any number of Readers (one
// per concurrent query) work on the same file; WAL lets them run at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "history/device_state.hpp"
#include "history/event.hpp"
#include "history/sqlite.hpp"

namespace tamrix::history {

struct StoreOptions {
    // A bound on the file in pages (SQLite's max_page_count); 0 leaves
    // SQLite's own. Writes beyond it fail as on a full disk.
    std::int64_t maxPageCount = 0;
};

class Store {
public:
    // Opens the file, checks it and brings its schema up to date. A file that
    // cannot be opened, fails its integrity check or has a schema newer than
    // this program's is renamed "<name>.unreadable-YYYYMMDD-HHMMSS" (a WARN
    // names it) and a fresh one is made. Nothing when not even a fresh file
    // can be made (a WARN says why).
    static std::unique_ptr<Store> openOrRecreate(const std::filesystem::path& file, const StoreOptions& options = {});
    // The same without the recovery: the error when the file is not usable.
    static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file, const StoreOptions& options = {});

    // One transaction: the events (their ids are set) and the states.
    MaybeError write(std::vector<Event>& events, const std::vector<DeviceState>& states);
    // Deletes events older than maxAgeMs before now, then all but the newest
    // maxEvents. Returns how many events remain.
    Result<std::int64_t> prune(Millis now, Millis maxAgeMs, std::int64_t maxEvents);
    Result<std::vector<DeviceState>> loadStates();
    Result<std::int64_t> eventCount();

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    Store(std::filesystem::path file, std::unique_ptr<sql::Connection> db) : file_(std::move(file)), db_(std::move(db)) {}
    MaybeError prepareStatements();

    std::filesystem::path file_;
    std::unique_ptr<sql::Connection> db_;
    sql::Statement insertEvent_;
    sql::Statement upsertState_;
};

// The schema version this program writes (user_version).
inline constexpr std::int64_t kSchemaVersion = 2;

// A read-only connection for the queries of one request at a time.
class Reader {
public:
    static Result<std::unique_ptr<Reader>> open(const std::filesystem::path& file);

    // A device's events at or after `from`, newest first.
    Result<std::vector<Event>> deviceEvents(std::string_view deviceId, Millis from, std::int64_t limit);
    struct Transition {
        Millis time;
        bool online;
    };
    // The online and offline events of a device at or after `from`, oldest
    // first, and the last one before it.
    Result<std::vector<Transition>> transitions(std::string_view deviceId, Millis from);
    Result<std::optional<Transition>> transitionBefore(std::string_view deviceId, Millis from);
    // A page of events with ids below beforeId whose kind is in kindMask (bit
    // 1 << kind), newest first; of one device when deviceId is not empty.
    Result<std::vector<Event>> page(std::int64_t beforeId, std::int64_t kindMask, std::string_view deviceId,
                                    std::int64_t limit);

private:
    explicit Reader(std::unique_ptr<sql::Connection> db) : db_(std::move(db)) {}
    std::unique_ptr<sql::Connection> db_;
    sql::Statement deviceEvents_, transitions_, transitionBefore_, page_, devicePage_;
};

}  // namespace tamrix::history
