/*
 * Subtracts one offset from the times in two stores, first the JSON inventory, which is rewritten
 * whole, then the SQLite history, updated in place. The two steps share no transaction: a database
 * that fails to open throws after the JSON has already been shifted.
 */
#include "process/files_moved_back.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/timestamp.hpp"
#include "history/sqlite.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {

void moveTheFilesBack(const std::filesystem::path& dir, history::Millis ms) {
    nlohmann::json db = nlohmann::json::parse(tamrix::testing::readFile((dir / "db.json").string()));
    for (auto& [id, record] : db.items()) {
        for (const char* key : {"updated_at", "created_at"}) {
            // Both keys must be present as strings: operator[] adds a missing one as null, and
            // reading null as a string throws.
            auto t = parseRfc3339(record[key].get<std::string>());
            if (!t.ok() || t->isZero()) continue;
            record[key] = history::formatUtc(history::toMillis(*t) - ms);
        }
    }
    std::ofstream(dir / "db.json", std::ios::binary | std::ios::trunc) << db.dump(2);

    auto conn = history::sql::Connection::open(dir / "site.sqlite", history::sql::Connection::Mode::ReadWrite);
    if (!conn) throw std::runtime_error(conn.error().message());
    const std::string shift = std::to_string(ms);
    // A last_seen_ms of 0 stays 0, where subtracting 600000 would give -600000; a NULL
    // retired_at_ms stays NULL by SQL arithmetic.
    for (const std::string& sql : {
             "UPDATE events SET time_ms = time_ms - " + shift,
             "UPDATE device_state SET since_ms = since_ms - " + shift + ", first_seen_ms = first_seen_ms - " + shift +
                 ", last_seen_ms = CASE WHEN last_seen_ms = 0 THEN 0 ELSE last_seen_ms - " + shift + " END",
             "UPDATE annotations SET retired_at_ms = retired_at_ms - " + shift,
             "UPDATE monitoring SET value = value - " + shift + " WHERE key = 'written_at_ms'",
         }) {
        if (auto e = (*conn)->exec(sql)) throw std::runtime_error(sql + ": " + e->message());
    }
}

}  // namespace tamrix::process_testing
