#pragma once
// A thin owner of SQLite connections and prepared statements. Values reach
// SQL only as bound parameters; failures come back as Error values holding
// SQLite's message and result code.
//
// The file is outside the process: every connection is opened with SQLite's
// defensive settings (no schema writes, no functions with side effects from
// the file's schema, no extensions) and every statement's work is bounded,
// so that no file can keep a thread busy for good.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tamrix::history::sql {

class Statement;

// How long one step of a statement (or one exec) may work, waits for a lock
// included, and a flag that ends every statement at once when set (the
// program stops). A statement that runs out fails with SQLITE_INTERRUPT.
struct WorkBounds {
    std::chrono::milliseconds stepBudget{10'000};
    std::shared_ptr<const std::atomic<bool>> stop;
};

class Connection {
public:
    enum class Mode { ReadWrite, ReadOnly };
    struct Options {
        Mode mode = Mode::ReadWrite;
        // Read-only, and nobody changes the file meanwhile: SQLite takes no
        // lock and makes no side file (the only way to read a file in WAL
        // mode in a folder that cannot be written).
        bool immutable = false;
        // The last part of the path may not be a symbolic link.
        bool noFollow = false;
        WorkBounds bounds;
    };

    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file, Mode mode);
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file, const Options& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs statements without parameters (schema, pragmas, transactions).
    MaybeError exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // The first column of the first row of a query without parameters.
    Result<std::int64_t> queryInt(std::string_view sql);
    Result<std::string> queryText(std::string_view sql);

    std::int64_t lastInsertId() const;
    // True when SQLite could open the file for reading only.
    bool readOnly() const;
    void setStepBudget(std::chrono::milliseconds budget) noexcept { bounds_.stepBudget = budget; }
    sqlite3* handle() const noexcept { return db_; }
    Error error(std::string_view what) const;

private:
    friend class Statement;
    Connection(sqlite3* db, WorkBounds bounds);
    // Starts the clock of one step's work.
    void beginWork() noexcept;
    bool stopAsked() const noexcept;
    Error fail(int rc, std::string_view what) const;
    static int onProgress(void* self);
    static int onBusy(void* self, int count);

    sqlite3* db_;
    WorkBounds bounds_;
    std::chrono::steady_clock::time_point deadline_;
    enum class Ended { No, Budget, Stop };
    Ended ended_ = Ended::No;
};

class Statement {
public:
    Statement() = default;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    ~Statement();

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t v);
    Statement& bind(int index, std::string_view v);
    // Steps once: true while a row is there, false when done; an error
    // otherwise (the statement is reset then).
    Result<bool> step();
    // Runs to completion and resets, keeping the bindings' slots for reuse.
    MaybeError run();
    void reset();

    std::int64_t columnInt(int index) const;
    std::string_view columnText(int index) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, Connection* conn) : stmt_(stmt), conn_(conn) {}
    sqlite3_stmt* stmt_ = nullptr;
    Connection* conn_ = nullptr;
};

// The result code of an error made here (0 when it is not SQLite's).
int resultCode(const Error& e) noexcept;
// An error code of SQLite's category, for errors made beside SQLite's own.
std::error_code errorCode(int resultCode) noexcept;

// True when the error is SQLite's "database or disk is full".
bool isDiskFull(const Error& e) noexcept;

}  // namespace tamrix::history::sql
