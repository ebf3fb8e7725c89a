/*
 * Lists a database's schema objects, derives the lists the migrations lead to, and names the first
 * mismatch between two lists. The derived lists come from running the migrations in a scratch
 * database and reading it with readSchema, so they hold SQLite's own text and compare exactly with
 * a list read from a file.
 */
#include "history/schema.hpp"

#include <algorithm>

#include "history/reported_fields.hpp"

namespace tamrix::history {
namespace {

// Names from a file are shown bounded.
std::string described(const SchemaObject& o) {
    return "the " + boundedText(o.type, 16) + " \"" + boundedText(o.name, 64) + "\"";
}

}  // namespace

Result<Schema> readSchema(sql::Connection& db) {
    auto st = db.prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master");
    if (!st) return st.error();
    Schema out;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        // The column texts are views that the next step invalidates, hence the copies.
        out.push_back({std::string(st->columnText(0)), std::string(st->columnText(1)), std::string(st->columnText(2)),
                       std::string(st->columnText(3))});
    }
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::vector<Schema>> deriveSchemas(std::span<const std::string_view> migrations) {
    auto db = sql::Connection::open(":memory:", sql::Connection::Mode::ReadWrite);
    if (!db) return db.error();
    // The empty list seeds version 0, so three migrations give four lists.
    std::vector<Schema> out{Schema{}};
    for (std::string_view migration : migrations) {
        if (auto e = (*db)->exec(migration)) return Error::wrap("a migration of this program fails: %w", *e);
        auto schema = readSchema(**db);
        if (!schema) return schema.error();
        out.push_back(std::move(*schema));
    }
    return out;
}

std::optional<std::string> schemaDifference(const Schema& expected, const Schema& actual) {
    for (const SchemaObject& o : actual) {
        const auto same = std::find_if(expected.begin(), expected.end(),
                                       [&](const SchemaObject& e) { return e.type == o.type && e.name == o.name; });
        if (same == expected.end()) return described(o) + " is not one this program makes";
        if (*same != o) return described(o) + " differs from the one this program makes";
    }
    // Everything in actual has matched by now, so only absent objects are left to find. The binary
    // search needs actual sorted, as readSchema returns it; the order of expected does not matter.
    for (const SchemaObject& e : expected)
        if (!std::binary_search(actual.begin(), actual.end(), e)) return described(e) + " is missing";
    return std::nullopt;
}

}  // namespace tamrix::history
