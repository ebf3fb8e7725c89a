/*
 * Stores the messages waiting to be sent, the log of delivery attempts and the set of firing
 * alerts, in SQLite tables or, without a usable file, in memory. A message enters through
 * enqueue(), is listed by pending(), has its body fetched by message(), and is then removed or
 * rescheduled. Both stores keep the same order: the outbox oldest first, the log newest first. One
 * mutex guards every public operation, and the tables must already exist, since none are created
 * here. Firing alerts are kept only in the file.
 */
#include "alerts/outbox.hpp"

#include <algorithm>

#include "log/log.hpp"

namespace tamrix::alerts {
namespace {

using history::sql::Statement;

std::string_view kindCode(AlertKind k) { return alertName(k); }

// Knows only the kinds that have a recovery, since only those can be firing across a restart. Any
// other stored name gives nothing, and loadFiring() skips the row.
std::optional<AlertKind> kindOf(std::string_view s) {
    for (AlertKind k : {AlertKind::Offline, AlertKind::Flapping, AlertKind::SiteUnreachable})
        if (alertName(k) == s) return k;
    return std::nullopt;
}

// Rolls back on destruction unless commit() succeeded, so each early return on an error undoes the
// whole change. Declare it before the statements that use it: they are then destroyed first, ahead
// of the rollback.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the changes. If this fails, no transaction is open and the destructor
    // has nothing to roll back.
    explicit Transaction(history::sql::Connection& db) : db_(db), error_(db.exec("BEGIN IMMEDIATE")) {}
    ~Transaction() {
        if (!committed_ && !error_) (void)db_.exec("ROLLBACK");
    }
    const MaybeError& begun() const { return error_; }
    MaybeError commit() {
        auto e = db_.exec("COMMIT");
        if (!e) committed_ = true;
        return e;
    }

private:
    history::sql::Connection& db_;
    MaybeError error_;
    bool committed_ = false;
};

}  // namespace

// With no path, or when opening fails, db_ stays empty, and that alone switches the other methods
// to their in-memory form.
AlertFile::AlertFile(std::optional<std::filesystem::path> file) {
    if (!file) return;
    // Never through a link, as the history opens the same file.
    history::sql::Connection::Options how;
    how.noFollow = true;
    auto conn = history::sql::Connection::open(*file, how);
    if (!conn) {
        log::warn("alert outbox cannot be stored, messages wait in memory only",
                  {{"file", file->string()}, {"error", conn.error()}});
        return;
    }
    db_ = std::move(*conn);
    (void)db_->exec("PRAGMA busy_timeout = 5000");
}

// Adds the message and enforces the outbox bound in one step, returning the rows pushed out so
// that the caller can log them. On an error the file is left as it was, without the new message.
Result<std::vector<OutboxRow>> AlertFile::enqueue(const std::string& channelId, const Outgoing& message, Millis now) {
    std::lock_guard lock(mu_);
    std::vector<OutboxRow> dropped;
    // Due at its creation time, so the first try can go out at once.
    OutboxRow row{0, channelId, now, now, 0, message.summary};
    const std::string text = encodeOutgoing(message);
    if (!db_) {
        row.id = nextId_++;
        memOutbox_.emplace_back(row, text);
        while (memOutbox_.size() > kMaxOutbox) {
            dropped.push_back(memOutbox_.front().first);
            memOutbox_.pop_front();
        }
        return dropped;
    }
    Transaction tx(*db_);
    if (tx.begun()) return *tx.begun();
    auto ins = db_->prepare(
        "INSERT INTO alert_outbox (channel_id, created_ms, due_ms, attempt, summary, message) VALUES (?1, ?2, ?3, 0, ?4, ?5)");
    if (!ins) return ins.error();
    ins->bind(1, channelId).bind(2, now).bind(3, now).bind(4, message.summary).bind(5, text);
    if (auto e = ins->run()) return *e;
    // Skips the newest kMaxOutbox rows and returns the rest, newest first (LIMIT -1 means no
    // limit). If the bound were 3 and the ids 1 to 5, it would skip 5, 4 and 3 and return 2 and 1.
    auto old = db_->prepare(
        "SELECT id, channel_id, created_ms, due_ms, attempt, summary FROM alert_outbox ORDER BY id DESC LIMIT -1 OFFSET ?1");
    if (!old) return old.error();
    old->bind(1, static_cast<std::int64_t>(kMaxOutbox));
    for (;;) {
        auto r = old->step();
        if (!r) return r.error();
        if (!*r) break;
        dropped.push_back({old->columnInt(0), std::string(old->columnText(1)), old->columnInt(2), old->columnInt(3),
                           static_cast<int>(old->columnInt(4)), std::string(old->columnText(5))});
    }
    // Ends the read before the same table is changed below.
    old->reset();
    if (!dropped.empty()) {
        auto del = db_->prepare("DELETE FROM alert_outbox WHERE id <= ?1");
        if (!del) return del.error();
        // The first dropped row has the highest id among them, so one comparison removes them all:
        // in the example above, id <= 2.
        del->bind(1, dropped.front().id);
        if (auto e = del->run()) return *e;
    }
    if (auto e = tx.commit()) return *e;
    return dropped;
}

// Oldest first by id, which deliverDue() relies on to find each channel's head. Message bodies are
// left out, so listing a long outbox stays cheap. A read error ends the list early.
std::vector<OutboxRow> AlertFile::pending() {
    std::lock_guard lock(mu_);
    std::vector<OutboxRow> out;
    if (!db_) {
        for (const auto& [row, _] : memOutbox_) out.push_back(row);
        return out;
    }
    auto st = db_->prepare("SELECT id, channel_id, created_ms, due_ms, attempt, summary FROM alert_outbox ORDER BY id");
    if (!st) return out;
    for (;;) {
        auto r = st->step();
        if (!r || !*r) break;
        out.push_back({st->columnInt(0), std::string(st->columnText(1)), st->columnInt(2), st->columnInt(3),
                       static_cast<int>(st->columnInt(4)), std::string(st->columnText(5))});
    }
    return out;
}

// Loads a single body when it is about to be sent. A row removed or pushed out in the meantime
// gives an error.
Result<Outgoing> AlertFile::message(std::int64_t id) {
    std::lock_guard lock(mu_);
    if (!db_) {
        for (const auto& [row, text] : memOutbox_)
            if (row.id == id) return decodeOutgoing(text);
        return Error("no such message");
    }
    auto st = db_->prepare("SELECT message FROM alert_outbox WHERE id = ?1");
    if (!st) return st.error();
    st->bind(1, id);
    auto r = st->step();
    if (!r) return r.error();
    if (!*r) return Error("no such message");
    return decodeOutgoing(st->columnText(0));
}

// Changes only the attempt count and due time. The id stays, so a retried message keeps its place
// ahead of the channel's later ones. An id that is gone changes nothing.
void AlertFile::reschedule(std::int64_t id, int attempt, Millis due) {
    std::lock_guard lock(mu_);
    if (!db_) {
        for (auto& [row, _] : memOutbox_)
            if (row.id == id) {
                row.attempt = attempt;
                row.dueMs = due;
            }
        return;
    }
    auto st = db_->prepare("UPDATE alert_outbox SET attempt = ?2, due_ms = ?3 WHERE id = ?1");
    if (!st) return;
    st->bind(1, id).bind(2, static_cast<std::int64_t>(attempt)).bind(3, due);
    if (auto e = st->run()) log::warn("alert outbox could not be updated", {{"error", *e}});
}

void AlertFile::remove(std::int64_t id) {
    std::lock_guard lock(mu_);
    if (!db_) {
        // An id that is no longer there is no error: a full outbox may have pushed the row out
        // while it was being sent.
        std::erase_if(memOutbox_, [id](const auto& e) { return e.first.id == id; });
        return;
    }
    auto st = db_->prepare("DELETE FROM alert_outbox WHERE id = ?1");
    if (!st) return;
    st->bind(1, id);
    if (auto e = st->run()) log::warn("alert outbox could not be updated", {{"error", *e}});
}

std::size_t AlertFile::outboxRows() {
    std::lock_guard lock(mu_);
    if (!db_) return memOutbox_.size();
    // A failed count is reported as 0.
    auto n = db_->queryInt("SELECT count(*) FROM alert_outbox");
    return n ? static_cast<std::size_t>(*n) : 0;
}

void AlertFile::logDelivery(Delivery d) {
    std::lock_guard lock(mu_);
    if (!db_) {
        d.id = nextId_++;
        // Added at the front so that the list reads newest first, as the SQL query returns it; the
        // oldest entry falls off the back.
        memLog_.push_front(std::move(d));
        if (memLog_.size() > kKeepDeliveries) memLog_.pop_back();
        return;
    }
    auto st = db_->prepare(
        "INSERT INTO alert_deliveries (time_ms, channel_id, channel_name, summary, outcome, status, error, attempt) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st) return;
    st->bind(1, d.time).bind(2, d.channelId).bind(3, d.channelName).bind(4, d.summary).bind(5, d.outcome)
        .bind(6, static_cast<std::int64_t>(d.status)).bind(7, d.error).bind(8, static_cast<std::int64_t>(d.attempt));
    if (auto e = st->run()) {
        log::warn("alert delivery log could not be written", {{"error", *e}});
        return;
    }
    // The subquery finds the newest row beyond those to keep. If 3 were kept of ids 1 to 5, OFFSET
    // 3 gives id 2, and rows 1 and 2 go. With too few rows it gives NULL, the comparison matches
    // nothing and no row is deleted.
    auto prune = db_->prepare(
        "DELETE FROM alert_deliveries WHERE id <= (SELECT id FROM alert_deliveries ORDER BY id DESC LIMIT 1 OFFSET ?1)");
    if (!prune) return;
    prune->bind(1, static_cast<std::int64_t>(kKeepDeliveries));
    (void)prune->run();
}

std::vector<Delivery> AlertFile::deliveries() {
    std::lock_guard lock(mu_);
    if (!db_) return {memLog_.begin(), memLog_.end()};
    std::vector<Delivery> out;
    auto st = db_->prepare(
        "SELECT id, time_ms, channel_id, channel_name, summary, outcome, status, error, attempt FROM alert_deliveries "
        "ORDER BY id DESC LIMIT ?1");
    if (!st) return out;
    st->bind(1, static_cast<std::int64_t>(kKeepDeliveries));
    for (;;) {
        auto r = st->step();
        if (!r || !*r) break;
        out.push_back({st->columnInt(0), st->columnInt(1), std::string(st->columnText(2)), std::string(st->columnText(3)),
                       std::string(st->columnText(4)), std::string(st->columnText(5)), static_cast<int>(st->columnInt(6)),
                       std::string(st->columnText(7)), static_cast<int>(st->columnInt(8))});
    }
    return out;
}

// Replaces the stored set as a whole. Any failure on the way leaves by an early return, which
// rolls back to the previous set, so a half-written one is not left behind.
void AlertFile::saveFiring(const std::vector<FiringAlert>& firing) {
    std::lock_guard lock(mu_);
    if (!db_) return;
    Transaction tx(*db_);
    if (tx.begun()) return;
    if (db_->exec("DELETE FROM alert_firing")) return;
    auto st = db_->prepare("INSERT OR REPLACE INTO alert_firing (fingerprint, body) VALUES (?1, ?2)");
    if (!st) return;
    for (const FiringAlert& f : firing) {
        json::Writer w;
        w.beginObject().key("kind").string(kindCode(f.kind)).key("device_id").string(f.deviceId)
            .key("starts_ms").integer(f.startsAt).endObject();
        // Kind and device together form the key, so one device can be both offline and flapping. A
        // site alert has an empty device id, and its key ends in the slash.
        st->bind(1, std::string(kindCode(f.kind)) + "/" + f.deviceId).bind(2, w.text());
        if (st->run()) return;
    }
    if (auto e = tx.commit()) log::warn("firing alerts could not be stored", {{"error", *e}});
}

// Returns the alerts that AlertRules::restore() takes up at start. In memory mode the list is
// empty.
std::vector<FiringAlert> AlertFile::loadFiring() {
    std::lock_guard lock(mu_);
    std::vector<FiringAlert> out;
    if (!db_) return out;
    auto st = db_->prepare("SELECT body FROM alert_firing");
    if (!st) return out;
    for (;;) {
        auto r = st->step();
        if (!r || !*r) break;
        auto v = json::parse(st->columnText(0), 4);
        // A row that does not parse, lacks a field or has a wrong type is skipped alone, and the
        // rest are still restored.
        if (!v || !v->is_object()) continue;
        const auto& j = *v;
        if (!j.contains("kind") || !j["kind"].is_string() || !j.contains("device_id") || !j["device_id"].is_string() ||
            !j.contains("starts_ms") || !j["starts_ms"].is_number())
            continue;
        auto kind = kindOf(j["kind"].get<std::string>());
        if (!kind) continue;
        // Read as a double, which is exact for whole numbers up to 2^53, far above present-day
        // times in milliseconds (about 1.7 * 10^12).
        out.push_back({*kind, j["device_id"].get<std::string>(), static_cast<Millis>(j["starts_ms"].get<double>())});
    }
    return out;
}

}  // namespace tamrix::alerts
