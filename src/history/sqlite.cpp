#include "history/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <system_error>

namespace tamrix::history::sql {
namespace {

// SQLite's result codes as an error category, so callers compare codes.
class SqliteCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "sqlite"; }
    std::string message(int code) const override { return sqlite3_errstr(code); }
};

const SqliteCategory& category() {
    static const SqliteCategory c;
    return c;
}

Error makeError(sqlite3* db, int rc, std::string_view what) {
    std::string text(what);
    text += ": ";
    text += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return Error(std::move(text), std::error_code(rc & 0xff, category()));
}

int clampedSize(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

int resultCode(const Error& e) noexcept {
    for (const Error* x = &e; x; x = x->cause())
        if (x->code().category() == category()) return x->code().value();
    return 0;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file, Mode mode) {
    sqlite3* db = nullptr;
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    // SQLite takes file names in UTF-8 on every platform.
    const std::u8string name = file.u8string();
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = makeError(db, rc, "cannot open " + file.string());
        sqlite3_close(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 0);
    // Another connection holding the write lock (a checkpoint) is waited for.
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() { sqlite3_close(db_); }

Error Connection::error(std::string_view what) const { return makeError(db_, sqlite3_errcode(db_), what); }

MaybeError Connection::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return std::nullopt;
    std::string what = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return Error(what, std::error_code(rc & 0xff, category()));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), clampedSize(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                      nullptr);
    if (rc != SQLITE_OK) return makeError(db_, rc, "cannot prepare a statement");
    return Statement(stmt, db_);
}

Result<std::int64_t> Connection::queryInt(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return st.error();
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return Error("the query returned no row");
    return st->columnInt(0);
}

Result<std::string> Connection::queryText(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return st.error();
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return Error("the query returned no row");
    return std::string(st->columnText(0));
}

std::int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Statement::Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(o.stmt_, nullptr);
        db_ = o.db_;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t v) {
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
    sqlite3_bind_text(stmt_, index, v.data(), clampedSize(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Error e = makeError(db_, rc, "statement failed");
    sqlite3_reset(stmt_);
    return e;
}

MaybeError Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return row.error();
        if (!*row) break;
    }
    sqlite3_reset(stmt_);
    return std::nullopt;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string_view Statement::columnText(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!text) return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

bool isDiskFull(const Error& e) noexcept {
    for (const Error* c = &e; c; c = c->cause())
        if (c->code().category() == category() && c->code().value() == SQLITE_FULL) return true;
    return false;
}

}  // namespace tamrix::history::sql
