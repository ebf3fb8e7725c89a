#include "history/history.hpp"

#include "history/reported_fields.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "history/sqlite.hpp"
#include "history/tracker.hpp"
#include "log/log.hpp"

namespace tamrix::history {
namespace {

// Changes waiting beyond this are dropped (a writer stuck for minutes):
// the process's memory stays bounded.
constexpr std::size_t kMaxQueued = 200'000;
// Queries run on this many connections at once at most; others wait.
constexpr int kMaxReaders = 4;
// How long a query waits for the file to be opened at start.
constexpr auto kOpenWait = std::chrono::seconds(10);
// The versions statesChangedSince() can tell apart.
constexpr std::size_t kRecentVersions = 64;

Millis nowMillis() { return toMillis(Timestamp::now()); }

}  // namespace

struct History::RetireJob {
    std::vector<std::string> ids;
    bool retired = false;
    bool done = false;  // set by the writer, under the lock
    std::optional<Error> error;
    RetireOutcome outcome;
};

struct History::Shared {
    struct Item {
        enum class Type { Change, Tick, Asked, ScanStarted, Retire, Record } type = Type::Change;
        TrackedChange change;
        Millis now = 0;
        std::function<bool(std::string_view)> which;  // Asked: the addresses asked (all when empty)
        bool scanEnded = false;                        // Asked: by a scan
        std::shared_ptr<RetireJob> job;
        Event event{0, 0, {}, EventKind::Discovered, json::Value()};  // Record: the event as it is
        bool tick() const noexcept { return type == Type::Tick; }
    };

    mutable std::mutex mu;
    std::condition_variable wake;      // the writer waits here
    std::condition_variable progress;  // flush() and the queries wait here
    std::deque<Item> queue;
    std::uint64_t queued = 0;   // items ever queued
    std::uint64_t handled = 0;  // items handled (written or dropped)
    int flushWaiters = 0;
    bool started = false;
    bool stopping = false;
    bool finished = false;
    bool opened = false;  // the writer has tried to open the file
    bool usable = false;  // and it can be read
    bool writerDone = false;
    FileState fileState = FileState::Opening;
    std::filesystem::path readPath;
    ReaderOptions readOptions;
    bool overflowWarned = false;
    // The ids seen but not (yet) in published: queued changes, and the
    // devices only a recorded event names.
    std::set<std::string, std::less<>> knownUnpublished;
    // What states() shows, ordered by id: the tracker's own objects, shared
    // (each a few bytes here), as they were when their events were stored.
    std::vector<StatePtr> published;
    std::uint64_t publishedVersion = 0;  // changes with published
    WriteState writeState;
    std::shared_ptr<const StatesListener> statesListener;
    // The ids each of the last versions changed (for statesChangedSince);
    // nothing for a version that changed too many to tell.
    struct Told {
        std::uint64_t version = 0;
        bool whole = false;
        std::vector<std::string> ids;
    };
    std::deque<Told> recentlyPublished;

    // Under mu.
    const StatePtr* findPublished(std::string_view id) const {
        const auto it = std::lower_bound(published.begin(), published.end(), id, StateById{});
        return it != published.end() && (*it)->id == id ? &*it : nullptr;
    }
    void noteKnown(const std::string& id) {
        if (!id.empty() && !findPublished(id)) knownUnpublished.insert(id);
    }
    // Puts `changed` (ordered by id) in published, in their places.
    void publish(const std::vector<StatePtr>& changed) {
        const auto oldEnd = static_cast<std::ptrdiff_t>(published.size());
        for (const StatePtr& s : changed) {
            auto first = published.begin(), last = published.begin() + oldEnd;
            auto it = std::lower_bound(first, last, s->id, StateById{});
            if (it != last && (*it)->id == s->id) {
                *it = s;
            } else {
                published.push_back(s);
                knownUnpublished.erase(s->id);
            }
        }
        if (static_cast<std::ptrdiff_t>(published.size()) != oldEnd)
            std::inplace_merge(published.begin(), published.begin() + oldEnd, published.end(), StateById{});
    }

    std::vector<std::unique_ptr<Reader>> idleReaders;
    int readers = 0;
    std::vector<std::shared_ptr<const EventsListener>> listeners;

    // False when stopping: the item is not queued.
    bool push(Item item) {
        std::lock_guard lock(mu);
        if (stopping) return false;
        if (item.type == Item::Type::Change) noteKnown(item.change.id);
        else if (item.type == Item::Type::Record) noteKnown(item.event.deviceId);
        if (item.tick() && !queue.empty() && queue.back().tick()) {
            queue.back().now = item.now;  // one evaluation at the latest time serves both
            return true;
        }
        if (queue.size() >= kMaxQueued && item.type == Item::Type::Change) {
            if (!overflowWarned) log::warn("history is too far behind, changes are dropped");
            overflowWarned = true;
            return false;
        }
        queue.push_back(std::move(item));
        ++queued;
        wake.notify_one();
        return true;
    }
};

class History::ReaderLease {
public:
    ReaderLease(std::shared_ptr<Shared> shared, std::unique_ptr<Reader> reader)
        : shared_(std::move(shared)), reader_(std::move(reader)) {}
    ReaderLease(ReaderLease&&) noexcept = default;
    ~ReaderLease() {
        if (!reader_) return;
        std::lock_guard lock(shared_->mu);
        shared_->idleReaders.push_back(std::move(reader_));
        shared_->progress.notify_all();
    }
    Reader* operator->() const { return reader_.get(); }

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Reader> reader_;
};

History::History(std::filesystem::path dbFile, InventoryChanges& changes, HistoryOptions options)
    : file_(std::move(dbFile)), options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    options_.store.stop = stopFlag_;
    // The subscriber holds the queue, not this object: a change published
    // while stop() ends the subscription finds the queue still there.
    subscription_ = changes.subscribe([shared = shared_](const InventoryChange& change) {
        if (change.after.Id.empty()) return;
        // Only what the tracker reads waits in the queue: a load of thousands
        // of records would otherwise hold every one of their objects.
        Shared::Item item;
        item.change = trackedOf(change);
        item.now = nowMillis();
        shared->push(std::move(item));
    });
}

History::~History() { stop(); }

void History::start() {
    std::lock_guard lock(shared_->mu);
    if (shared_->started || shared_->stopping) return;
    shared_->started = true;
    writer_ = std::thread([this] { run(); });
}

void History::stop() {
    subscription_.reset();
    {
        std::unique_lock lock(shared_->mu);
        shared_->stopping = true;
        shared_->wake.notify_all();
        // What is queued is written; a statement still working after the
        // grace (a file that makes it endless, a disk that hangs) is ended.
        if (writer_.joinable() &&
            !shared_->progress.wait_for(lock, options_.stopGrace, [&] { return shared_->writerDone; }))
            stopFlag_->store(true);
    }
    if (writer_.joinable()) writer_.join();
    // Queries still running end too.
    stopFlag_->store(true);
    std::lock_guard lock(shared_->mu);
    shared_->finished = true;
    shared_->progress.notify_all();
}

void History::evaluate(Timestamp now) {
    Shared::Item item;
    item.type = Shared::Item::Type::Tick;
    item.now = toMillis(now);
    shared_->push(std::move(item));
}

void History::asked(Timestamp now, std::function<bool(std::string_view address)> which) {
    Shared::Item item;
    item.type = Shared::Item::Type::Asked;
    item.now = toMillis(now);
    item.which = std::move(which);
    shared_->push(std::move(item));
}

void History::scanEnded(Timestamp now, std::function<bool(std::string_view address)> which) {
    Shared::Item item;
    item.type = Shared::Item::Type::Asked;
    item.now = toMillis(now);
    item.which = std::move(which);
    item.scanEnded = true;
    shared_->push(std::move(item));
}

void History::scanStarted(Timestamp at) {
    Shared::Item item;
    item.type = Shared::Item::Type::ScanStarted;
    item.now = toMillis(at);
    shared_->push(std::move(item));
}

Result<History::RetireOutcome> History::setRetired(const std::vector<std::string>& ids, bool retired) {
    auto job = std::make_shared<RetireJob>();
    job->ids = ids;
    job->retired = retired;
    Shared::Item item;
    item.type = Shared::Item::Type::Retire;
    item.now = nowMillis();
    item.job = job;
    std::unique_lock lock(shared_->mu);
    if (!shared_->started) return Error("history is not running");
    lock.unlock();
    if (!shared_->push(std::move(item))) return Error("history is stopping");
    flush();
    lock.lock();
    if (!job->done) return Error("history is stopping");
    if (job->error) return Error::wrap("history is unavailable: %w", *job->error);
    return job->outcome;
}

void History::recordIdConflict(std::string_view id, std::string_view recordIp, std::string_view otherIp, Timestamp now) {
    Event e;
    e.time = toMillis(now);
    e.deviceId = std::string(id);
    e.kind = EventKind::IdConflict;
    e.details["address"] = std::string(recordIp);
    e.details["other_address"] = std::string(otherIp);
    record(std::move(e));
}

void History::record(Event event) {
    Shared::Item item;
    item.type = Shared::Item::Type::Record;
    item.now = event.time;
    item.event = std::move(event);
    shared_->push(std::move(item));
}

void History::flush() {
    std::unique_lock lock(shared_->mu);
    if (!shared_->started) return;
    const std::uint64_t target = shared_->queued;
    ++shared_->flushWaiters;
    shared_->wake.notify_all();
    shared_->progress.wait(lock, [&] { return shared_->handled >= target || shared_->finished; });
    --shared_->flushWaiters;
}

void History::onEvents(EventsListener listener) {
    std::lock_guard lock(shared_->mu);
    shared_->listeners.push_back(std::make_shared<const EventsListener>(std::move(listener)));
}

bool History::waitReady() const {
    std::unique_lock lock(shared_->mu);
    shared_->progress.wait_for(lock, kOpenWait, [&] { return shared_->opened || shared_->finished || !shared_->started; });
    return shared_->opened && shared_->usable;
}

bool History::knows(std::string_view id) const {
    std::lock_guard lock(shared_->mu);
    return shared_->findPublished(id) || shared_->knownUnpublished.contains(id);
}

StateSnapshot History::stateSnapshot() const {
    std::unique_lock lock(shared_->mu);
    // At start the states recorded before come with the file: wait for it.
    shared_->progress.wait_for(lock, kOpenWait, [&] { return shared_->opened || shared_->finished || !shared_->started; });
    return StateSnapshot(shared_->published);
}

std::map<std::string, DeviceState, std::less<>> History::states() const {
    std::map<std::string, DeviceState, std::less<>> out;
    for (const DeviceState& s : stateSnapshot()) out.emplace_hint(out.end(), s.id, s);
    return out;
}

std::optional<DeviceState> History::state(std::string_view id) const {
    std::lock_guard lock(shared_->mu);
    const StatePtr* s = shared_->findPublished(id);
    if (!s) return std::nullopt;
    return **s;
}

FileState History::fileState() const {
    std::lock_guard lock(shared_->mu);
    return shared_->fileState;
}

void History::onStates(StatesListener listener) {
    std::lock_guard lock(shared_->mu);
    shared_->statesListener = std::make_shared<const StatesListener>(std::move(listener));
}

std::uint64_t History::statesVersion() const {
    std::lock_guard lock(shared_->mu);
    return shared_->publishedVersion;
}

WriteState History::writeState() const {
    std::lock_guard lock(shared_->mu);
    return shared_->writeState;
}

std::optional<History::StateChanges> History::statesChangedSince(std::uint64_t version) const {
    std::lock_guard lock(shared_->mu);
    StateChanges out;
    out.version = shared_->publishedVersion;
    if (version == out.version) return out;
    const auto& recent = shared_->recentlyPublished;
    // Every version after `version` must be in the list.
    if (version > out.version || recent.empty() || recent.front().version > version + 1) return std::nullopt;
    std::set<std::string_view> ids;
    for (const auto& told : recent) {
        if (told.version <= version) continue;
        if (told.whole) return std::nullopt;
        ids.insert(told.ids.begin(), told.ids.end());
    }
    for (const std::string_view id : ids)
        if (const StatePtr* s = shared_->findPublished(id)) out.states.push_back(**s);
    return out;
}

Result<History::ReaderLease> History::lease() {
    std::unique_lock lock(shared_->mu);
    if (!shared_->progress.wait_for(lock, kOpenWait, [&] { return shared_->opened || shared_->finished; }))
        return Error("history is not ready yet");
    if (!shared_->usable) return Error("history is unavailable");
    shared_->progress.wait(lock, [&] { return !shared_->idleReaders.empty() || shared_->readers < kMaxReaders; });
    if (!shared_->idleReaders.empty()) {
        auto reader = std::move(shared_->idleReaders.back());
        shared_->idleReaders.pop_back();
        return ReaderLease(shared_, std::move(reader));
    }
    ++shared_->readers;
    const std::filesystem::path path = shared_->readPath;
    const ReaderOptions how = shared_->readOptions;
    lock.unlock();
    auto reader = Reader::open(path, how);
    if (!reader) {
        lock.lock();
        --shared_->readers;
        shared_->progress.notify_all();
        return Error::wrap("history is unavailable: %w", reader.error());
    }
    return ReaderLease(shared_, std::move(*reader));
}

Result<DeviceHistory> History::deviceHistory(std::string_view id, Millis from, Millis to, std::int64_t limit) {
    auto reader = lease();
    if (!reader) return reader.error();
    DeviceHistory out;
    auto events = (*reader)->deviceEvents(id, from, limit);
    if (!events) return events.error();
    out.events = std::move(*events);
    // The window is [from, to), as its availability: an event recorded at
    // `to` or later (while this query ran) is left to the next answer.
    std::erase_if(out.events, [&](const Event& e) { return e.time >= to; });
    auto before = (*reader)->transitionBefore(id, from);
    if (!before) return before.error();
    auto rows = (*reader)->transitions(id, from);
    if (!rows) return rows.error();
    std::vector<Transition> transitions;
    for (const auto& r : *rows) transitions.push_back({r.time, r.online});
    std::optional<Transition> last;
    if (*before) last = Transition{(*before)->time, (*before)->online};
    auto stopped = (*reader)->stoppedSpans(from, to);
    if (!stopped) return stopped.error();
    const auto current = state(id);
    out.availability = computeAvailability(from, to, current ? current->firstSeen : from, last, transitions,
                                           current && current->online, *stopped);
    return out;
}

Result<std::vector<Event>> History::events(const EventQuery& query) {
    auto reader = lease();
    if (!reader) return reader.error();
    return (*reader)->page(query.beforeId, query.kindMask, query.deviceId, query.limit);
}

void History::run() {
    Shared& sh = *shared_;
    EventTracker tracker;
    OpenedFile opened = openHistoryFile(file_, options_.store);
    std::unique_ptr<Store> store = std::move(opened.store);
    std::int64_t stored = 0;  // events in the file, as far as this writer knows
    auto prune = [&] {
        if (!store) return;
        auto left = store->prune(nowMillis(), options_.keepAgeMs, options_.keepEvents);
        if (left) stored = *left;
        else log::warn("history pruning failed", {{"file", file_.string()}, {"error", left.error()}});
    };
    std::vector<Event> events;
    const Millis startedAt = nowMillis();
    tracker.begin(startedAt);
    std::unique_ptr<Reader> firstReader;
    if (store || opened.readable) {
        prune();
        // A file served read-only has its states too.
        Result<std::vector<DeviceState>> states = Error("no file");
        if (store) {
            states = store->loadStates();
        } else if (auto reader = Reader::open(opened.readPath, opened.readOptions)) {
            states = (*reader)->loadStates();
            firstReader = std::move(*reader);
        } else {
            states = reader.error();
        }
        if (states) tracker.restore(std::move(*states));
        else log::warn("history states cannot be read, devices start afresh", {{"error", states.error()}});
    }
    if (store) {
        // The program's own stop and start. A stop that was not recorded
        // (the process was killed, the machine lost power) is dated at the
        // last moment the history wrote.
        auto lastRun = store->lastRun();
        if (!lastRun) log::warn("history cannot read how the last run ended", {{"error", lastRun.error()}});
        const bool inOrder = !lastRun || lastRun->endedInOrder;
        if (lastRun && !inOrder && lastRun->lastWrite > 0)
            events.push_back({0, std::min(lastRun->lastWrite, startedAt), "", EventKind::MonitoringStopped, json::Value::object()});
        events.push_back({0, startedAt, "", EventKind::MonitoringStarted, json::Value{{"clean_stop", inOrder}}});
        if (auto e = store->write(events, {}, Store::RunMark{true, startedAt}))
            log::warn("history cannot record the program's start", {{"file", file_.string()}, {"error", *e}});
        else stored += static_cast<std::int64_t>(events.size());
    }
    {
        std::lock_guard lock(sh.mu);
        sh.fileState = opened.state;
        sh.readPath = opened.readPath;
        sh.readOptions = opened.readOptions;
        if (firstReader) {
            ++sh.readers;
            sh.idleReaders.push_back(std::move(firstReader));
        }
        sh.published.assign(tracker.states().begin(), tracker.states().end());
        for (const StatePtr& s : sh.published) sh.knownUnpublished.erase(s->id);
        ++sh.publishedVersion;
        sh.recentlyPublished.clear();  // every state came: nothing to tell apart
        sh.opened = true;
        sh.usable = opened.readable;
        sh.progress.notify_all();
    }

    auto nextPrune = std::chrono::steady_clock::now() + options_.pruneEvery;
    // Events decided but not yet in the file (writes failing), oldest first.
    std::vector<Event> unwritten;
    std::uint64_t dropped = 0;
    for (;;) {
        std::deque<Shared::Item> batch;
        std::uint64_t upTo = 0;
        {
            std::unique_lock lock(sh.mu);
            // While writes fail, the writer wakes to try again without news.
            auto until = nextPrune;
            if (!unwritten.empty()) until = std::min(until, std::chrono::steady_clock::now() + options_.retryEvery);
            sh.wake.wait_until(lock, until, [&] { return !sh.queue.empty() || sh.stopping; });
            if (!sh.queue.empty() && !sh.stopping && sh.flushWaiters == 0) {
                // Gather what comes in the next moment into the same transaction.
                sh.wake.wait_for(lock, options_.gather, [&] { return sh.stopping || sh.flushWaiters > 0; });
            }
            batch.swap(sh.queue);
            upTo = sh.queued;
            if (batch.empty() && sh.stopping) break;
        }

        // A new list each flush: the room of a big one (a whole site
        // discovered at the first start) is not kept for good.
        events = std::vector<Event>();
        bool ticked = false;
        std::vector<std::shared_ptr<RetireJob>> jobs;
        for (const auto& item : batch) {
            using Type = Shared::Item::Type;
            switch (item.type) {
            case Type::Change: tracker.apply(item.change, item.now, events); break;
            case Type::Tick:
                tracker.evaluate(item.now, events);
                ticked = true;
                break;
            case Type::Asked:
                if (item.which) tracker.asked([&](const DeviceState& s) { return item.which(s.scanIp); });
                else tracker.asked();
                if (item.scanEnded) tracker.scanning(std::nullopt);
                tracker.evaluate(item.now, events);
                ticked = true;
                break;
            case Type::ScanStarted: tracker.scanning(item.now); break;
            case Type::Retire:
                for (const auto& id : item.job->ids) {
                    if (!tracker.find(id)) item.job->outcome.unknown.push_back(id);
                    else if (tracker.setRetired(id, item.job->retired, item.now, events)) ++item.job->outcome.changed;
                }
                jobs.push_back(item.job);
                break;
            case Type::Record: events.push_back(item.event); break;
            }
        }
        batch.clear();
        const std::set<std::string> dirty = tracker.takeDirty();
        // A tick writes at least when the program was last alive, so a stop
        // that is never recorded is dated within one tick of it.
        if (store && (!events.empty() || !dirty.empty() || ticked || !unwritten.empty())) {
            std::vector<const DeviceState*> states;
            states.reserve(dirty.size());
            for (const auto& id : dirty)
                if (const DeviceState* s = tracker.find(id)) states.push_back(s);
            const bool wasFailing = !unwritten.empty();
            // Copied: the batch's own events still go to the listeners below.
            const std::size_t firstNew = unwritten.size();
            unwritten.insert(unwritten.end(), events.begin(), events.end());
            auto e = store->writeFrom(unwritten, states, Store::RunMark{true, nowMillis()});
            for (const auto& job : jobs) job->error = e;
            if (e) {
                // Events and states stay to be written with a later flush,
                // together: the file never holds a state whose events it lost.
                tracker.markDirty(dirty);
                if (unwritten.size() > options_.maxUnwritten) {
                    const std::size_t over = unwritten.size() - options_.maxUnwritten;
                    unwritten.erase(unwritten.begin(), unwritten.begin() + static_cast<std::ptrdiff_t>(over));
                    if (dropped == 0)
                        log::warn("history events wait beyond their bound, the oldest are dropped",
                                  {{"file", file_.string()}, {"bound", static_cast<std::int64_t>(options_.maxUnwritten)}});
                    dropped += over;
                }
                if (!wasFailing)
                    log::warn("history events cannot be written, they are kept and written once the file takes them",
                              {{"file", file_.string()}, {"error", *e}});
                std::lock_guard lock(sh.mu);
                sh.writeState = {true, sql::isDiskFull(*e), e->message(), unwritten.size(), dropped};
            } else {
                if (wasFailing)
                    log::info("history events are written again",
                              {{"file", file_.string()}, {"written", static_cast<std::int64_t>(unwritten.size())},
                               {"dropped", static_cast<std::int64_t>(dropped)}});
                stored += static_cast<std::int64_t>(unwritten.size());
                // The listeners see the ids the file gave the batch's events.
                for (std::size_t i = 0; i < events.size(); ++i) events[i].id = unwritten[firstNew + i].id;
                unwritten = std::vector<Event>();
                std::lock_guard lock(sh.mu);
                sh.writeState = {false, false, {}, 0, dropped};
            }
        }
        // Bounded between the daily prunes too, with some slack so that a
        // busy site does not prune at every flush. Before the batch counts as
        // handled: a flush() waits for a prune that was due.
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextPrune || stored > options_.keepEvents + options_.keepEvents / 20) {
            prune();
            nextPrune = now + options_.pruneEvery;
        }
        std::shared_ptr<const StatesListener> watcher;
        std::vector<StatePtr> changed;
        {
            changed.reserve(dirty.size());
            for (const auto& id : dirty)
                if (StatePtr s = tracker.shared(id)) changed.push_back(std::move(s));
            std::lock_guard lock(sh.mu);
            watcher = sh.statesListener;
            sh.publish(changed);
            if (!dirty.empty()) {
                ++sh.publishedVersion;
                if (sh.recentlyPublished.size() == kRecentVersions) sh.recentlyPublished.pop_front();
                Shared::Told told{sh.publishedVersion, dirty.size() > kMaxToldStates, {}};
                if (!told.whole) told.ids.assign(dirty.begin(), dirty.end());
                sh.recentlyPublished.push_back(std::move(told));
            }
        }
        // Before the batch counts as handled: a flush() returns after the
        // listeners have their events.
        if (!events.empty()) {
            std::vector<std::shared_ptr<const EventsListener>> listeners;
            {
                std::lock_guard lock(sh.mu);
                listeners = sh.listeners;
            }
            for (const auto& listener : listeners) (*listener)(events);
        }
        {
            std::lock_guard lock(sh.mu);
            for (const auto& job : jobs) {
                // Without a file the note would last only until the stop.
                if (!store) job->error = Error("no file to keep it in");
                job->done = true;
            }
            sh.handled = upTo;
            sh.progress.notify_all();
        }
        if (watcher && !changed.empty()) (*watcher)(changed);
    }
    if (store) {
        // The orderly stop: recorded, so the next start knows nothing was
        // lost; with it whatever still waits to be written.
        events = std::move(unwritten);
        events.push_back({0, nowMillis(), "", EventKind::MonitoringStopped, json::Value::object()});
        std::vector<const DeviceState*> states;
        for (const auto& id : tracker.takeDirty())
            if (const DeviceState* s = tracker.find(id)) states.push_back(s);
        if (auto e = store->writeFrom(events, states, Store::RunMark{false, events.back().time}))
            log::warn("history cannot record the program's stop", {{"file", file_.string()}, {"error", *e},
                                                                    {"lost", static_cast<std::int64_t>(events.size() - 1)}});
    }
    std::lock_guard lock(sh.mu);
    sh.idleReaders.clear();
    sh.usable = false;
    sh.writerDone = true;
    sh.handled = sh.queued;
    sh.progress.notify_all();
}

}  // namespace tamrix::history
