#pragma once
// The history file's schema as SQLite lists it (sqlite_master), and the one
// this program makes at each version, derived by applying its migrations to
// a database in memory: a file holds exactly that or it is not this
// program's (a view, a trigger, a table or an index of another hand).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "history/sqlite.hpp"

namespace tamrix::history {

struct SchemaObject {
    std::string type;  // table, index, trigger or view
    std::string name;
    std::string table;
    std::string sql;  // empty for the indexes SQLite makes itself
    auto operator<=>(const SchemaObject&) const = default;
};

// Sorted, so that two lists compare as sets.
using Schema = std::vector<SchemaObject>;

Result<Schema> readSchema(sql::Connection& db);

// The schema after each number of migrations: element v is that of version
// v (element 0 is empty).
Result<std::vector<Schema>> deriveSchemas(std::span<const std::string_view> migrations);

// What differs between a file's schema and the expected one (the first
// difference), or nothing when they are the same.
std::optional<std::string> schemaDifference(const Schema& expected, const Schema& actual);

}  // namespace tamrix::history
