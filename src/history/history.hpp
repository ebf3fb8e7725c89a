#pragma once
// The site's history: subscribes to the inventory's changes, decides the
// events (online, offline, moves, firmware, names...) and records them with
// each device's last known state in one SQLite file, on a writer thread of
// its own; answers the history queries.
//
// Nothing here blocks the caller: a change or a tick is queued and the
// writer stores it within a second, one transaction per flush. A file that
// cannot be read or is not this program's is set aside and a fresh one made,
// one of a newer program is left alone, one that cannot be written is served
// as it is (file_open.hpp). A write that fails (a full disk) keeps its events
// queued, up to a bound, and tries again every few seconds until the file
// takes them; one WARN when it starts, one INFO when it ends. History never
// stops the program, nor keeps it from ending: what still works on the file
// when it stops is ended after a moment's grace.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "history/availability.hpp"
#include "history/device_state.hpp"
#include "history/event.hpp"
#include "history/file_open.hpp"
#include "history/state_snapshot.hpp"
#include "history/store.hpp"
#include "inventory/changes.hpp"

namespace tamrix::history {

// Kept: events of the last 400 days, and at most 1,000,000 of them.
inline constexpr Millis kKeepAgeMs = 400LL * 24 * 3600 * 1000;
inline constexpr std::int64_t kKeepEvents = 1'000'000;
// statesChangedSince() tells the states of a flush that changed at most this
// many; one that changed more (every device at the first refresh run) is
// told as "read them whole", which costs no more than the list would.
inline constexpr std::size_t kMaxToldStates = 1024;

struct HistoryOptions {
    StoreOptions store;
    // How long the writer gathers changes before a flush (well under the
    // one second it may be behind).
    std::chrono::milliseconds gather{200};
    Millis keepAgeMs = kKeepAgeMs;
    std::int64_t keepEvents = kKeepEvents;
    // How often the writer prunes the file to the limits above while it
    // runs (it also prunes at start).
    std::chrono::milliseconds pruneEvery = std::chrono::hours(24);
    // How long stop() lets the writer finish what is queued before it ends
    // the statements still running.
    std::chrono::milliseconds stopGrace{2'000};
    // While writes fail: how often the writer tries again, and how many
    // events it keeps for it (the oldest beyond that are dropped).
    std::chrono::milliseconds retryEvery = std::chrono::seconds(10);
    std::size_t maxUnwritten = 100'000;
};

// Whether the history's writes reach its file.
struct WriteState {
    bool failing = false;
    bool diskFull = false;       // the last failure was for want of space
    std::string error;           // the last failure's text
    std::uint64_t unwritten = 0; // events kept to be written
    std::uint64_t dropped = 0;   // events dropped beyond the bound since start
};

struct DeviceHistory {
    std::vector<Event> events;  // newest first
    Availability availability;
};

struct EventQuery {
    std::int64_t beforeId = std::numeric_limits<std::int64_t>::max();
    std::int64_t kindMask = (1 << kEventKindCount) - 1;
    std::string deviceId;  // empty: every device
    std::int64_t limit = 100;
};

class History {
public:
    // Subscribes at once, so no change made after construction is missed;
    // the changes wait in the queue until start().
    History(std::filesystem::path dbFile, InventoryChanges& changes, HistoryOptions options = {});
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Starts the writer thread; it opens (or recreates) the file, prunes it
    // and loads the last known states before it handles the queue. Returns
    // at once.
    void start();
    // Ends the subscription, writes what is queued and joins the writer;
    // after the grace of the options whatever runs on the file is ended.
    void stop();

    // The one notification of what the history decided (alerts, the live
    // page): called on the writer thread after each flush with its events in
    // order, once they are in the file (or dropped on a write error), and
    // after states() shows their states. Must be quick: queue the work. A
    // listener added after start() has the events of the flushes after it.
    using EventsListener = std::function<void(const std::vector<Event>&)>;
    void onEvents(EventsListener listener);
    // Waits (at most a few seconds) until the writer has opened the file:
    // true when the history has a usable file, whose schema is then current.
    bool waitReady() const;

    // Applies the online rule at `now` (after each refresh run, and at least
    // every 15 s).
    void evaluate(Timestamp now);
    // Records that two devices report the id `id`: the one at `recordIp`,
    // where its record stays, and another at `otherIp`.
    void recordIdConflict(std::string_view id, std::string_view recordIp, std::string_view otherIp, Timestamp now);
    // Every device (or those at an address `asked` accepts) was asked by a
    // run that ended at `now`, answered or not: then the rule is applied.
    void asked(Timestamp now, std::function<bool(std::string_view address)> which = {});
    // A scan started at `at`: its discoveries name it until it ends. At its
    // end the devices at the addresses it probed count as asked.
    void scanStarted(Timestamp at);
    void scanEnded(Timestamp now, std::function<bool(std::string_view address)> probed);

    // Retires (or restores) the known devices of `ids` at once, each change
    // with its event, and waits until it is written. The ids the history
    // does not know change nothing and come back in `unknown`.
    struct RetireOutcome {
        std::int64_t changed = 0;
        std::vector<std::string> unknown;
    };
    Result<RetireOutcome> setRetired(const std::vector<std::string>& ids, bool retired);
    // Records an event that no inventory change shows (a mute, a command sent
    // to a device); written with the next flush. Its id is given by the store.
    void record(Event event);
    // Waits until everything queued before the call has been handled and
    // written (or dropped on a write error). Returns at once when stopped.
    void flush();

    // Every device id the history has seen (from changes or from the file).
    bool knows(std::string_view id) const;
    // The last known states of every device, ordered by id (once the file is
    // open): shared with the history, so it costs a pointer per device, and
    // it stays as it was when taken.
    StateSnapshot stateSnapshot() const;
    // The same as a copy of every state, by id.
    std::map<std::string, DeviceState, std::less<>> states() const;
    std::optional<DeviceState> state(std::string_view id) const;
    // A number that changes whenever a state of states() changes (caches of
    // what is derived from them key on it).
    std::uint64_t statesVersion() const;
    WriteState writeState() const;
    // Beside the events: the states each flush changed (a device asked for
    // the first time since the start changes no event but its state), on the
    // writer thread once states() shows them. Must be quick: queue the work.
    using StatesListener = std::function<void(const std::vector<StatePtr>&)>;
    void onStates(StatesListener listener);
    // The states that changed after statesVersion() was `version`, and the
    // version they bring; nothing when that is too long ago to tell, or when
    // one flush since changed too many (a cache then reads them whole).
    struct StateChanges {
        std::uint64_t version = 0;
        std::vector<DeviceState> states;
    };
    std::optional<StateChanges> statesChangedSince(std::uint64_t version) const;
    // What the history does with its file (Opening until the writer decided).
    FileState fileState() const;

    // The queries wait for the file to be opened; an error when the history
    // has no usable file.
    Result<DeviceHistory> deviceHistory(std::string_view id, Millis from, Millis to, std::int64_t limit);
    Result<std::vector<Event>> events(const EventQuery& query);

    // The history's file (a backup copies it through SQLite, never as bytes).
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    struct Shared;
    struct RetireJob;
    class ReaderLease;
    void run();
    Result<ReaderLease> lease();

    std::filesystem::path file_;
    HistoryOptions options_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> stopFlag_ = std::make_shared<std::atomic<bool>>(false);
    InventoryChanges::Subscription subscription_;
    std::thread writer_;
};

}  // namespace tamrix::history
