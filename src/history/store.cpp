/*
 * Keeps the event log and the devices' last states in one SQLite file, written through a single
 * connection and queried through read-only ones. Opening the writer configures the connection,
 * brings the schema up to date and only then prepares the statements, which name tables the
 * migrations create. A write puts its batch into one transaction, so readers see the whole batch
 * or nothing of it. Readers reuse statements prepared once and keep a position in them while
 * stepping, so one reader serves one query at a time. Both sides load states through the same
 * helper.
 */
#include "history/store.hpp"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <system_error>


namespace tamrix::history {
namespace {

// Migration i brings the schema from version i to version i + 1. Append
// only: a file made by an older program is brought up to date step by step.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    R"sql(
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_ms INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  kind INTEGER NOT NULL,
  details TEXT NOT NULL
);
CREATE INDEX events_by_device_time ON events(device_id, time_ms);
CREATE TABLE device_state (
  device_id TEXT PRIMARY KEY,
  online INTEGER NOT NULL,
  since_ms INTEGER NOT NULL,
  last_seen_ms INTEGER NOT NULL,
  first_seen_ms INTEGER NOT NULL,
  scan_ip TEXT NOT NULL,
  model TEXT NOT NULL,
  app TEXT NOT NULL,
  status_known INTEGER NOT NULL,
  firmware TEXT NOT NULL,
  update_version TEXT NOT NULL,
  restart_required INTEGER NOT NULL,
  setting_known INTEGER NOT NULL,
  name TEXT NOT NULL
) WITHOUT ROWID;
)sql",
    // The operator's notes on a device, and what the program knows of its
    // own runs (whether the last one ended in order, when it last wrote).
    R"sql(
CREATE TABLE annotations (
  device_id TEXT PRIMARY KEY,
  retired INTEGER NOT NULL,
  retired_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE monitoring (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
    // The operator's settings (one row per top-level member of the settings
    // object), the alert deliveries waiting or retried, the delivery log and
    // the alerts currently firing, so that a restart neither loses a message
    // nor forgets which outage a recovery pairs with.
    R"sql(
CREATE TABLE settings (
  section TEXT PRIMARY KEY,
  body TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE alert_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel_id TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  due_ms INTEGER NOT NULL,
  attempt INTEGER NOT NULL,
  summary TEXT NOT NULL,
  message TEXT NOT NULL
);
CREATE TABLE alert_deliveries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_ms INTEGER NOT NULL,
  channel_id TEXT NOT NULL,
  channel_name TEXT NOT NULL,
  summary TEXT NOT NULL,
  outcome TEXT NOT NULL,
  status INTEGER NOT NULL,
  error TEXT NOT NULL,
  attempt INTEGER NOT NULL
);
CREATE TABLE alert_firing (
  fingerprint TEXT PRIMARY KEY,
  body TEXT NOT NULL
) WITHOUT ROWID;
)sql",
};

// The id is left out: AUTOINCREMENT assigns it, and writeFrom() reads it back. Ids of pruned
// events are not given out again, so paging by id stays stable.
constexpr std::string_view kInsertEvent =
    "INSERT INTO events (time_ms, device_id, kind, details) VALUES (?1, ?2, ?3, ?4)";
// REPLACE swaps the whole row, so each of the 14 parameters has to be bound on every run. The
// retired flag is not here, as it has its row in annotations.
constexpr std::string_view kUpsertState =
    "INSERT OR REPLACE INTO device_state (device_id, online, since_ms, last_seen_ms, first_seen_ms, scan_ip, model, "
    "app, status_known, firmware, update_version, restart_required, setting_known, name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// selectStates() reads these columns by position, so a change of their order must be made there
// and in the fallback query below. The LEFT JOIN keeps devices without an annotation, and coalesce
// turns their missing values into 0: not retired.
constexpr std::string_view kSelectStates =
    "SELECT s.device_id, s.online, s.since_ms, s.last_seen_ms, s.first_seen_ms, s.scan_ip, s.model, s.app, "
    "s.status_known, s.firmware, s.update_version, s.restart_required, s.setting_known, s.name, "
    "coalesce(a.retired, 0), coalesce(a.retired_at_ms, 0) "
    "FROM device_state s LEFT JOIN annotations a ON a.device_id = s.device_id";
// The two literal zeros stand in the places of retired and retired_at_ms, so the same 16-column
// loop reads either result.
constexpr std::string_view kSelectStatesWithoutAnnotations =
    "SELECT device_id, online, since_ms, last_seen_ms, first_seen_ms, scan_ip, model, app, status_known, firmware, "
    "update_version, restart_required, setting_known, name, 0, 0 FROM device_state";
constexpr std::string_view kUpsertAnnotation =
    "INSERT OR REPLACE INTO annotations (device_id, retired, retired_at_ms) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteAnnotation = "DELETE FROM annotations WHERE device_id = ?1";
constexpr std::string_view kSetMonitoring = "INSERT OR REPLACE INTO monitoring (key, value) VALUES (?1, ?2)";

// The queries select different columns, so the caller passes the position of each. A negative
// deviceCol means the query does not select the device id; the caller then fills it in, as
// deviceEvents() does.
Event readEvent(const sql::Statement& st, int idCol, int timeCol, int deviceCol, int kindCol, int detailsCol) {
    Event e;
    e.id = st.columnInt(idCol);
    e.time = st.columnInt(timeCol);
    if (deviceCol >= 0) e.deviceId = std::string(st.columnText(deviceCol));
    // A code without a known kind is shown as Discovered, so that one odd row does not fail the
    // whole query.
    e.kind = kindFromCode(st.columnInt(kindCol)).value_or(EventKind::Discovered);
    // The file is outside the process: details that do not parse as an
    // object are shown empty rather than breaking the answer.
    auto details = json::parse(st.columnText(detailsCol), 16);
    e.details = details && details->is_object() ? std::move(*details) : json::Value::object();
    return e;
}

// Used by the writer and the readers. The query has no ORDER BY, so callers must not count on any
// order of the states.
Result<std::vector<DeviceState>> selectStates(sql::Connection& db) {
    // An older program's file served read-only has no annotations table.
    auto st = db.prepare(kSelectStates);
    // Any failure of the first query leads here, not only a missing table. If the cause is another
    // one, this query most likely fails too, and its error is the one returned.
    if (!st) st = db.prepare(kSelectStatesWithoutAnnotations);
    if (!st) return st.error();
    std::vector<DeviceState> out;
    for (;;) {
        // step() answers in two layers: an error, or whether there is a row. An error midway gives
        // up the states read so far, so a caller never takes a partial list for a full one.
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        DeviceState s;
        s.id = std::string(st->columnText(0));
        s.online = st->columnInt(1) != 0;
        s.since = st->columnInt(2);
        s.lastSeen = st->columnInt(3);
        s.firstSeen = st->columnInt(4);
        s.scanIp = std::string(st->columnText(5));
        s.model = std::string(st->columnText(6));
        s.app = std::string(st->columnText(7));
        s.statusKnown = st->columnInt(8) != 0;
        s.firmware = std::string(st->columnText(9));
        s.updateVersion = std::string(st->columnText(10));
        s.restartRequired = st->columnInt(11) != 0;
        s.settingKnown = st->columnInt(12) != 0;
        s.name = std::string(st->columnText(13));
        s.retired = st->columnInt(14) != 0;
        s.retiredAt = st->columnInt(15);
        // Nothing asked it since this start yet.
        s.checked = false;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file, const StoreOptions& options) {
    sql::Connection::Options how;
    how.noFollow = true;
    // The budget and the stop flag belong to the connection, so the migrations below run under
    // them as well as the later writes.
    how.bounds = {options.writeBudget, options.stop};
    auto conn = sql::Connection::open(file, how);
    if (!conn) return conn.error();
    auto& db = **conn;
    // SQLite may open a write-protected file read-only although writing was asked for. Checked
    // here, this gives the caller a distinct code instead of a failure in some later statement.
    if (db.readOnly()) return Error("the file cannot be written", sql::errorCode(SQLITE_READONLY));
    // SQLite keeps this limit with the connection, not in the file, so each open sets it again.
    if (options.maxPageCount > 0) {
        if (auto e = db.exec("PRAGMA max_page_count = " + std::to_string(options.maxPageCount))) return *e;
    }
    auto mode = db.queryText("PRAGMA journal_mode = WAL");
    if (!mode) return Error::wrap("cannot use a write-ahead log: %w", mode.error());
    // In WAL mode NORMAL loses no committed transaction when the process
    // dies; only a power cut may lose the last ones.
    if (auto e = db.exec("PRAGMA synchronous = NORMAL")) return *e;
    // A negative cache_size is in KiB (StoreOptions::cacheKiB).
    if (options.cacheKiB > 0)
        if (auto e = db.exec("PRAGMA cache_size = " + std::to_string(-options.cacheKiB))) return *e;
    // A new database reports 0, so it goes through all the migrations like the oldest file would.
    auto version = db.queryInt("PRAGMA user_version");
    if (!version) return version.error();
    // This also keeps the index into kMigrations within its bounds in the loop below.
    if (*version > kSchemaVersion || *version < 0)
        return Error("schema version " + std::to_string(*version) + " is not one this program knows");
    // Each step has its own transaction, so a stop in between leaves a file at a whole version and
    // the next open goes on from there. A file at version 1 runs kMigrations[1] and kMigrations[2]
    // and ends at 3.
    for (std::int64_t v = *version; v < kSchemaVersion; ++v) {
        if (auto e = db.exec("BEGIN IMMEDIATE")) return *e;
        MaybeError e = db.exec(kMigrations[static_cast<std::size_t>(v)]);
        if (!e) e = db.exec("PRAGMA user_version = " + std::to_string(v + 1));
        if (!e) e = db.exec("COMMIT");
        // Reached by a failure of any step since BEGIN, COMMIT included. The rollback's own result
        // is dropped: SQLite may have rolled back already, and the first error is the one that
        // tells the cause.
        if (e) {
            (void)db.exec("ROLLBACK");
            return Error::wrap("cannot update the schema: %w", *e);
        }
    }
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<Store> store(new Store(file, std::move(*conn)));
    if (auto e = store->prepareStatements()) return *e;
    return store;
}

const Result<std::vector<Schema>>& programSchemas() {
    // Derived on the first call and kept for the life of the process; an error is kept too, so
    // later calls return the same one.
    static const Result<std::vector<Schema>> schemas = deriveSchemas(kMigrations);
    return schemas;
}

// Stops at the first statement that fails. open() then drops the store, so no caller gets one with
// only some of its statements.
MaybeError Store::prepareStatements() {
    auto ins = db_->prepare(kInsertEvent);
    if (!ins) return ins.error();
    insertEvent_ = std::move(*ins);
    auto up = db_->prepare(kUpsertState);
    if (!up) return up.error();
    upsertState_ = std::move(*up);
    auto ann = db_->prepare(kUpsertAnnotation);
    if (!ann) return ann.error();
    upsertAnnotation_ = std::move(*ann);
    auto del = db_->prepare(kDeleteAnnotation);
    if (!del) return del.error();
    deleteAnnotation_ = std::move(*del);
    auto mon = db_->prepare(kSetMonitoring);
    if (!mon) return mon.error();
    setMonitoring_ = std::move(*mon);
    return std::nullopt;
}

MaybeError Store::write(std::vector<Event>& events, const std::vector<DeviceState>& states,
                        std::optional<RunMark> mark) {
    // The pointers refer to the caller's states and are used only during this call.
    std::vector<const DeviceState*> each;
    each.reserve(states.size());
    for (const DeviceState& s : states) each.push_back(&s);
    return writeFrom(events, each, mark);
}

// The pointers must not be null. SQLite does not nest transactions, so this must not be called
// while one is open on the connection.
MaybeError Store::writeFrom(std::vector<Event>& events, const std::vector<const DeviceState*>& states,
                            std::optional<RunMark> mark) {
    // IMMEDIATE takes the write lock now, so a wait for it happens before any row is written. When
    // this fails there is nothing to undo, so it returns without fail().
    if (auto e = db_->exec("BEGIN IMMEDIATE")) return *e;
    auto fail = [&](Error e) -> MaybeError {
        (void)db_->exec("ROLLBACK");
        // The rollback removed the rows these ids named. Clearing them all leaves no event
        // pointing to a row that is not there.
        for (Event& ev : events) ev.id = 0;
        return e;
    };
    for (Event& ev : events) {
        json::Writer w;
        w.value(ev.details);
        // The kind goes into the file as its number, and the reader's queries spell some of these
        // numbers out. Renumbering EventKind would change the meaning of stored events.
        insertEvent_.bind(1, ev.time).bind(2, ev.deviceId).bind(3, static_cast<std::int64_t>(ev.kind)).bind(4, w.text());
        if (auto e = insertEvent_.run()) return fail(*e);
        // Has to be read before the next insert, which would replace it.
        ev.id = db_->lastInsertId();
    }
    for (const DeviceState* each : states) {
        const DeviceState& s = *each;
        upsertState_.bind(1, s.id)
            .bind(2, std::int64_t{s.online})
            .bind(3, s.since)
            .bind(4, s.lastSeen)
            .bind(5, s.firstSeen)
            .bind(6, s.scanIp)
            .bind(7, s.model)
            .bind(8, s.app)
            .bind(9, std::int64_t{s.statusKnown})
            .bind(10, s.firmware)
            .bind(11, s.updateVersion)
            .bind(12, std::int64_t{s.restartRequired})
            .bind(13, std::int64_t{s.settingKnown})
            .bind(14, s.name);
        if (auto e = upsertState_.run()) return fail(*e);
        // Only retired devices have a row today; other notes will join it.
        if (s.retired) {
            upsertAnnotation_.bind(1, s.id).bind(2, std::int64_t{1}).bind(3, s.retiredAt);
            if (auto e = upsertAnnotation_.run()) return fail(*e);
        } else {
            // Runs for each state that is not retired. Deleting a row that does not exist is no
            // error, and a device that came back loses its old one here.
            deleteAnnotation_.bind(1, s.id);
            if (auto e = deleteAnnotation_.run()) return fail(*e);
        }
    }
    // In the same transaction as the data, so the mark never tells of a write that was rolled
    // back. lastRun() reads both keys back.
    if (mark) {
        setMonitoring_.bind(1, std::string_view("running")).bind(2, std::int64_t{mark->running});
        if (auto e = setMonitoring_.run()) return fail(*e);
        setMonitoring_.bind(1, std::string_view("written_at_ms")).bind(2, mark->at);
        if (auto e = setMonitoring_.run()) return fail(*e);
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail; so this
    // too goes through fail().
    if (auto e = db_->exec("COMMIT")) return fail(*e);
    return std::nullopt;
}

// The two deletions are separate transactions: if the second fails, the first stands. An event
// exactly maxAgeMs old is kept: with now 10000 and maxAgeMs 4000, only times below 6000 go.
Result<std::int64_t> Store::prune(Millis now, Millis maxAgeMs, std::int64_t maxEvents) {
    auto byAge = db_->prepare("DELETE FROM events WHERE time_ms < ?1");
    if (!byAge) return byAge.error();
    byAge->bind(1, now - maxAgeMs);
    if (auto e = byAge->run()) return *e;
    // Newest means the highest id, the order of insertion, not of time_ms: an offline event
    // carries the time of the last answer. With ids 1 to 10 and maxEvents 3, the offset skips 10,
    // 9 and 8, finds 7, and ids up to 7 go. With no more than maxEvents rows the subquery is NULL
    // and nothing is deleted.
    auto byCount = db_->prepare(
        "DELETE FROM events WHERE id <= (SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET ?1)");
    if (!byCount) return byCount.error();
    byCount->bind(1, maxEvents);
    if (auto e = byCount->run()) return *e;
    return eventCount();
}

Result<std::int64_t> Store::eventCount() { return db_->queryInt("SELECT count(*) FROM events"); }

Result<std::vector<DeviceState>> Store::loadStates() { return selectStates(*db_); }

Result<Store::LastRun> Store::lastRun() {
    // To learn of the earlier run, call this before the first write that carries a mark, which
    // replaces both rows.
    LastRun out;
    auto st = db_->prepare("SELECT key, value FROM monitoring WHERE key IN ('running', 'written_at_ms')");
    if (!st) return st.error();
    bool marked = false;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        marked = true;
        // The flag is stored as 1 while running, so a 1 found at the next start means the stop was
        // never recorded.
        if (st->columnText(0) == "running") out.endedInOrder = st->columnInt(1) == 0;
        else out.lastWrite = st->columnInt(1);
    }
    if (marked) return out;
    // Made by a program that kept no such record: its last event tells when
    // it last wrote, and its stop was not recorded.
    auto last = db_->queryInt("SELECT coalesce(max(time_ms), 0) FROM events");
    if (!last) return last.error();
    out.lastWrite = *last;
    // No events at all means there was no earlier run to speak of, so a new file does not look
    // like an interrupted one.
    out.endedInOrder = *last == 0;
    return out;
}

// ---- reading ------------------------------------------------------------------

Result<std::unique_ptr<Reader>> Reader::open(const std::filesystem::path& file, const ReaderOptions& options) {
    sql::Connection::Options how;
    how.mode = sql::Connection::Mode::ReadOnly;
    how.immutable = options.immutable;
    how.noFollow = true;
    how.bounds = options.bounds;
    auto conn = sql::Connection::open(file, how);
    if (!conn) return conn.error();
    std::unique_ptr<Reader> r(new Reader(std::move(*conn)));
    struct Item {
        sql::Statement* target;
        std::string_view text;
    };
    // Every query uses only the events table, which exists since version 1, so files of older
    // schemas open as well. In the page queries a mask of 6 (bits 1 and 2) admits kinds 1 and 2,
    // while kind 8 has bit 256 and is left out. Both number their first three parameters alike,
    // which page() relies on.
    const Item items[] = {
        {&r->deviceEvents_,
         "SELECT id, time_ms, kind, details FROM events WHERE device_id = ?1 AND time_ms >= ?2 "
         "ORDER BY time_ms DESC, id DESC LIMIT ?3"},
        {&r->transitions_,
         "SELECT time_ms, kind FROM events WHERE device_id = ?1 AND time_ms >= ?2 AND kind IN (1, 2) "
         "ORDER BY time_ms, id"},
        {&r->transitionBefore_,
         "SELECT time_ms, kind FROM events WHERE device_id = ?1 AND time_ms < ?2 AND kind IN (1, 2) "
         "ORDER BY time_ms DESC, id DESC LIMIT 1"},
        {&r->page_,
         "SELECT id, time_ms, device_id, kind, details FROM events WHERE id < ?1 AND ((1 << kind) & ?2) != 0 "
         "ORDER BY id DESC LIMIT ?3"},
        {&r->monitoring_,
         "SELECT time_ms, kind FROM events WHERE device_id = '' AND kind IN (8, 9) AND time_ms >= ?1 AND time_ms < ?2 "
         "ORDER BY time_ms, id"},
        {&r->monitoringBefore_,
         "SELECT time_ms, kind FROM events WHERE device_id = '' AND kind IN (8, 9) AND time_ms < ?1 "
         "ORDER BY time_ms DESC, id DESC LIMIT 1"},
        {&r->devicePage_,
         "SELECT id, time_ms, device_id, kind, details FROM events WHERE device_id = ?4 AND id < ?1 "
         "AND ((1 << kind) & ?2) != 0 ORDER BY id DESC LIMIT ?3"},
    };
    for (const Item& item : items) {
        auto st = r->db_->prepare(item.text);
        if (!st) return st.error();
        *item.target = std::move(*st);
    }
    return r;
}

Result<std::vector<DeviceState>> Reader::loadStates() { return selectStates(*db_); }

Result<std::vector<Event>> Reader::deviceEvents(std::string_view deviceId, Millis from, std::int64_t limit) {
    auto& st = deviceEvents_;
    // An earlier call that returned on an error left the statement in the middle of its rows, and
    // SQLite refuses to bind until it is reset.
    st.reset();
    st.bind(1, deviceId).bind(2, from).bind(3, limit);
    std::vector<Event> out;
    for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        out.push_back(readEvent(st, 0, 1, -1, 2, 3));
        out.back().deviceId = std::string(deviceId);
    }
    // Ends the read. A statement left open would hold its view of the database and keep the
    // write-ahead log from being fully recycled.
    st.reset();
    return out;
}

Result<std::vector<Reader::Transition>> Reader::transitions(std::string_view deviceId, Millis from) {
    auto& st = transitions_;
    st.reset();
    st.bind(1, deviceId).bind(2, from);
    std::vector<Transition> out;
    for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        // The query admits only the two kinds, so what is not Online is an offline event.
        out.push_back({st.columnInt(0), st.columnInt(1) == static_cast<int>(EventKind::Online)});
    }
    st.reset();
    return out;
}

Result<std::optional<Reader::Transition>> Reader::transitionBefore(std::string_view deviceId, Millis from) {
    auto& st = transitionBefore_;
    st.reset();
    st.bind(1, deviceId).bind(2, from);
    // The query has LIMIT 1, so one step is enough. No row means no transition before `from`,
    // returned as an empty optional rather than an error.
    auto row = st.step();
    if (!row) return row.error();
    std::optional<Transition> out;
    if (*row) out = Transition{st.columnInt(0), st.columnInt(1) == static_cast<int>(EventKind::Online)};
    st.reset();
    return out;
}

// Walks the stops and starts in order, first fetching the last one before the window to know how
// it begins. With from 100 and to 200, a stop at 80, a start at 120, stops at 150 and 160 and a
// start at 170 give [100, 120) and [150, 170).
Result<std::vector<Span>> Reader::stoppedSpans(Millis from, Millis to) {
    std::vector<Span> out;
    bool stopped = false;
    Millis stoppedAt = 0;
    auto& before = monitoringBefore_;
    before.reset();
    before.bind(1, from);
    auto row = before.step();
    if (!row) return row.error();
    if (*row && before.columnInt(1) == static_cast<int>(EventKind::MonitoringStopped)) {
        stopped = true;
        stoppedAt = before.columnInt(0);
    }
    before.reset();
    auto& st = monitoring_;
    st.reset();
    st.bind(1, from).bind(2, to);
    for (;;) {
        auto next = st.step();
        if (!next) return next.error();
        if (!*next) break;
        const Millis t = st.columnInt(0);
        if (st.columnInt(1) == static_cast<int>(EventKind::MonitoringStopped)) {
            // A second stop without a start between them keeps the first one's time, so the span
            // covers the whole gap.
            if (!stopped) stoppedAt = t;
            stopped = true;
        } else if (stopped) {
            // A stop before the window is cut to its beginning. A start with no stop before it
            // adds nothing.
            out.push_back({std::max(stoppedAt, from), t});
            stopped = false;
        }
    }
    st.reset();
    // Stopped and not started again within the window (a file read while
    // the program is not running): unknown to the window's end.
    if (stopped) out.push_back({std::max(stoppedAt, from), to});
    return out;
}

// For the next page, pass the last id of this one as beforeId: the comparison is strict, so no
// event is repeated.
Result<std::vector<Event>> Reader::page(std::int64_t beforeId, std::int64_t kindMask, std::string_view deviceId,
                                        std::int64_t limit) {
    auto& st = deviceId.empty() ? page_ : devicePage_;
    st.reset();
    st.bind(1, beforeId).bind(2, kindMask).bind(3, limit);
    // Only devicePage_ has a fourth parameter.
    if (!deviceId.empty()) st.bind(4, deviceId);
    std::vector<Event> out;
    for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        out.push_back(readEvent(st, 0, 1, 2, 3, 4));
    }
    st.reset();
    return out;
}

}  // namespace tamrix::history
