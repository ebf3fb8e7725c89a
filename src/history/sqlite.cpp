#include "history/sqlite.hpp"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <system_error>
#include <thread>

namespace tamrix::history::sql {
namespace {

// SQLite's result codes as an error category, so callers compare codes.
class SqliteCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "sqlite"; }
    std::string message(int code) const override { return sqlite3_errstr(code); }
};

const SqliteCategory& category() {
    // One shared object, because error categories are compared by address.
    static const SqliteCategory c;
    return c;
}

Error makeError(sqlite3* db, int rc, std::string_view what) {
    std::string text(what);
    text += ": ";
    text += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code: the extended 2067 (a unique constraint) becomes 19,
    // SQLITE_CONSTRAINT.
    return Error(std::move(text), std::error_code(rc & 0xff, category()));
}

// SQLite takes lengths as int and reads a negative one as "up to the terminating zero", so a
// larger size is capped.
int clampedSize(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// No value the program stores comes near this; a file's longer one is refused
// instead of being read into memory.
constexpr int kMaxValueBytes = 16 << 20;
// SQLite calls the progress handler after this many of its instructions.
constexpr int kProgressEvery = 1000;

// The file's name as a URI (only a URI carries "immutable"): the path with
// the characters that end or escape one percent-encoded.
std::string uriOf(const std::filesystem::path& file, bool immutable) {
    const std::u8string path = file.generic_u8string();
    std::string uri = "file:";
    const bool drive = path.size() >= 2 && path[1] == u8':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (!path.empty() && path[0] == u8'/') uri += "//";
    else if (drive) uri += "///";
    for (char8_t ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    if (immutable) uri += "?immutable=1";
    return uri;
}

}  // namespace

int resultCode(const Error& e) noexcept {
    // Goes from the outermost error inwards, so a wrapped error still yields its code; 0 means
    // that none came from SQLite.
    for (const Error* x = &e; x; x = x->cause())
        if (x->code().category() == category()) return x->code().value();
    return 0;
}

std::error_code errorCode(int rc) noexcept { return std::error_code(rc & 0xff, category()); }

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file, Mode mode) {
    Options options;
    options.mode = mode;
    return open(file, options);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file, const Options& options) {
    sqlite3* db = nullptr;
    const bool readOnly = options.mode == Mode::ReadOnly || options.immutable;
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_URI;
    if (options.noFollow) flags |= SQLITE_OPEN_NOFOLLOW;
    // SQLite takes file names in UTF-8 on every platform.
    const std::string name = uriOf(file, options.immutable);
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = makeError(db, rc, "cannot open " + file.string());
        sqlite3_close(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 0);
    // What the file's schema may do: no writes to the schema itself, no
    // function with side effects in its views, triggers or defaults, no
    // extension, no value beyond the bound.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    std::unique_ptr<Connection> conn(new Connection(db, options.bounds));
    // A damaged page is found where it is read, not followed.
    if (auto e = conn->exec("PRAGMA cell_size_check = ON")) return *e;
    return conn;
}

Connection::Connection(sqlite3* db, WorkBounds bounds) : db_(db), bounds_(std::move(bounds)) {
    sqlite3_progress_handler(db_, kProgressEvery, &Connection::onProgress, this);
    // Another connection holding the write lock (a checkpoint) is waited for,
    // within the step's budget.
    sqlite3_busy_handler(db_, &Connection::onBusy, this);
}

Connection::~Connection() {
    // A statement still alive (its owner outlives the connection) would make
    // sqlite3_close fail and leak the connection: close_v2 frees it when the
    // last statement is finalized. The handlers point at this object, so
    // they go first.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_busy_handler(db_, nullptr, nullptr);
    sqlite3_close_v2(db_);
}

void Connection::beginWork() noexcept {
    ended_ = Ended::No;
    deadline_ = std::chrono::steady_clock::now() + bounds_.stepBudget;
}

bool Connection::stopAsked() const noexcept { return bounds_.stop && bounds_.stop->load(std::memory_order_relaxed); }

int Connection::onProgress(void* self) {
    auto* c = static_cast<Connection*>(self);
    if (c->stopAsked()) c->ended_ = Ended::Stop;
    else if (std::chrono::steady_clock::now() > c->deadline_) c->ended_ = Ended::Budget;
    return c->ended_ == Ended::No ? 0 : 1;
}

int Connection::onBusy(void* self, int) {
    auto* c = static_cast<Connection*>(self);
    if (c->stopAsked() || std::chrono::steady_clock::now() > c->deadline_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

Error Connection::fail(int rc, std::string_view what) const {
    if ((rc & 0xff) == SQLITE_INTERRUPT && ended_ != Ended::No) {
        std::string text(what);
        text += ended_ == Ended::Stop ? ": ended as the program stops"
                                      : ": ended after working " + std::to_string(bounds_.stepBudget.count()) + " ms";
        return Error(std::move(text), std::error_code(SQLITE_INTERRUPT, category()));
    }
    return makeError(db_, rc, what);
}

Error Connection::error(std::string_view what) const { return fail(sqlite3_errcode(db_), what); }

MaybeError Connection::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    beginWork();
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return std::nullopt;
    std::string what = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if ((rc & 0xff) == SQLITE_INTERRUPT) return fail(rc, "statement failed");
    return Error(what, std::error_code(rc & 0xff, category()));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Preparing reads the file's schema the first time.
    beginWork();
    const int rc = sqlite3_prepare_v3(db_, sql.data(), clampedSize(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                      nullptr);
    if (rc != SQLITE_OK) return fail(rc, "cannot prepare a statement");
    return Statement(stmt, this);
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
    // Copied, since the view points into memory that goes away with st.
    return std::string(st->columnText(0));
}

std::int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::readOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

Statement::Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), conn_(o.conn_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(o.stmt_, nullptr);
        conn_ = o.conn_;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Parameter indexes start at 1, column indexes at 0.
Statement& Statement::bind(int index, std::int64_t v) {
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away before the statement runs.
    sqlite3_bind_text(stmt_, index, v.data(), clampedSize(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Result<bool> Statement::step() {
    conn_->beginWork();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Error e = conn_->fail(rc, "statement failed");
    sqlite3_reset(stmt_);
    return e;
}

// Steps through any rows and discards them. The bindings survive the reset here; reset() also
// clears them to NULL.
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
    // The text is fetched before its size, as fetching may convert the value. The view is valid
    // until the next step, reset or destruction of the statement.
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
