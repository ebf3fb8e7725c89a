#pragma once
// A thin owner of SQLite connections and prepared statements. Values reach
// SQL only as bound parameters; failures come back as Error values holding
// SQLite's message and result code.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tamrix::history::sql {

class Statement;

class Connection {
public:
    enum class Mode { ReadWrite, ReadOnly };

    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file, Mode mode);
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
    sqlite3* handle() const noexcept { return db_; }
    Error error(std::string_view what) const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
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
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// The result code of an error made here (0 when it is not SQLite's).
int resultCode(const Error& e) noexcept;

// True when the error is SQLite's "database or disk is full".
bool isDiskFull(const Error& e) noexcept;

}  // namespace tamrix::history::sql
