#pragma once
// The history's database file: the events and each device's last known
// state. One Store (the writer's connection) and any number of Readers (one
// per concurrent query) work on the same file; WAL lets them run at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "history/availability.hpp"
#include "history/device_state.hpp"
#include "history/event.hpp"
#include "history/schema.hpp"
#include "history/sqlite.hpp"

namespace tamrix::history {

struct StoreOptions {
    // A bound on the file in pages (SQLite's max_page_count); 0 leaves
    // SQLite's own. Writes beyond it fail as on a full disk.
    std::int64_t maxPageCount = 0;
    // The writer's page cache in KiB. The device index takes inserts all
    // over the file: a cache that holds its recent pages keeps a flush from
    // reading them again, and beyond 1 MiB it gains no speed on a day of
    // changes (the history bench shows it) but stays in the process for good.
    std::int64_t cacheKiB = 1024;
    // How long one statement may work (waits for a lock included): the
    // writer's, a query's, and each of the checks of the file at start.
    std::chrono::milliseconds writeBudget{10'000};
    std::chrono::milliseconds readBudget{5'000};
    std::chrono::milliseconds checkBudget{60'000};
    // Set when the program stops: whatever runs on the file ends at once.
    std::shared_ptr<const std::atomic<bool>> stop;
};

class Store {
public:
    // Opens a file for writing and brings its schema up to date: one that
    // is missing, an empty database or this program's, as inspectFile()
    // found it (file_examination.hpp); openHistoryFile() (file_open.hpp)
    // decides what to do with the others. A file SQLite can only read is an
    // error with the code errorCode(SQLITE_READONLY), before anything is read.
    static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file, const StoreOptions& options = {});

    // What the file says of the program's runs: whether it is running, and
    // when it last wrote (kept with every write that carries one).
    struct RunMark {
        bool running = true;
        Millis at = 0;
    };
    // One transaction: the events (their ids are set), the states with their
    // annotations, and the run's mark.
    MaybeError write(std::vector<Event>& events, const std::vector<DeviceState>& states,
                     std::optional<RunMark> mark = std::nullopt);
    // The same with the states read where they are (the writer's own).
    MaybeError writeFrom(std::vector<Event>& events, const std::vector<const DeviceState*>& states,
                         std::optional<RunMark> mark = std::nullopt);
    // How the last run ended: in order (its stop recorded), or not, and the
    // last moment it wrote.
    struct LastRun {
        bool endedInOrder = true;
        Millis lastWrite = 0;  // 0: the file has nothing of an earlier run
    };
    Result<LastRun> lastRun();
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
    sql::Statement upsertAnnotation_;
    sql::Statement deleteAnnotation_;
    sql::Statement setMonitoring_;
};

// The schema version this program writes (user_version).
inline constexpr std::int64_t kSchemaVersion = 3;

// The schema of each version up to kSchemaVersion (element v for version v),
// as the migrations make it.
const Result<std::vector<Schema>>& programSchemas();

struct ReaderOptions {
    // Read as it is, with no lock and no side file (a file nobody writes).
    bool immutable = false;
    sql::WorkBounds bounds{std::chrono::milliseconds(5'000), nullptr};
};

// A read-only connection for the queries of one request at a time.
class Reader {
public:
    static Result<std::unique_ptr<Reader>> open(const std::filesystem::path& file, const ReaderOptions& options = {});

    Result<std::vector<DeviceState>> loadStates();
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
    // The spans of [from, to) while the program was not running, oldest first.
    Result<std::vector<Span>> stoppedSpans(Millis from, Millis to);
    // A page of events with ids below beforeId whose kind is in kindMask (bit
    // 1 << kind), newest first; of one device when deviceId is not empty.
    Result<std::vector<Event>> page(std::int64_t beforeId, std::int64_t kindMask, std::string_view deviceId,
                                    std::int64_t limit);

private:
    explicit Reader(std::unique_ptr<sql::Connection> db) : db_(std::move(db)) {}
    std::unique_ptr<sql::Connection> db_;
    sql::Statement deviceEvents_, transitions_, transitionBefore_, page_, devicePage_, monitoring_, monitoringBefore_;
};

}  // namespace tamrix::history
