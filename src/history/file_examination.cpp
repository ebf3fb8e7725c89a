/*
 * Judges whether a file on disk is this program's database, opening it read-only, and gives a
 * verdict. It looks first at the kind of the file and its side files, then at the schema version
 * and the schema, and last at the integrity of the content. The first check that settles the
 * matter ends the examination, so later steps rely on the earlier ones.
 */
#include "history/file_examination.hpp"

#include <sqlite3.h>

#include "history/file_access.hpp"

namespace tamrix::history {
namespace {

// Starts from a default Inspection, so the version and walPresent that inspectFile() may have read
// by then are not in the result.
Inspection found(Verdict v, std::string why) {
    Inspection out;
    out.verdict = v;
    out.why = Error(std::move(why));
    return out;
}

// A failure of SQLite while checking: a lock or an ended check says nothing
// of the file; anything else means it cannot be read.
Inspection failed(const Error& e) {
    Inspection out;
    const int rc = sql::resultCode(e);
    out.verdict = rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? Verdict::Busy
                  : rc == SQLITE_INTERRUPT                 ? Verdict::Unchecked
                                                           : Verdict::Unreadable;
    out.why = e;
    return out;
}

// The side files a fresh or reused file would take over.
std::optional<Inspection> sideFileFault(const std::filesystem::path& file) {
    for (const auto& side : {walOf(file), shmOf(file), journalOf(file)}) {
        const EntryKind kind = entryKind(side);
        if (kind == EntryKind::Link)
            return found(Verdict::NotOurs, side.filename().string() + " is a symbolic link");
        if (kind == EntryKind::Other)
            return found(Verdict::Unreadable, side.filename().string() + " is not a regular file");
    }
    return std::nullopt;
}

}  // namespace

Inspection inspectFile(const std::filesystem::path& file, std::span<const Schema> expected,
                       const sql::WorkBounds& bounds) {
    switch (entryKind(file)) {
    case EntryKind::Link: return found(Verdict::NotOurs, "it is a symbolic link");
    case EntryKind::Other: return found(Verdict::Unreadable, "it is not a regular file");
    case EntryKind::Missing:
        // A side file without its database rules the path out, as SQLite could otherwise pair it
        // with a new database made there.
        for (const auto& side : {walOf(file), shmOf(file), journalOf(file)})
            if (entryKind(side) != EntryKind::Missing)
                return found(Verdict::NotOurs, side.filename().string() + " is there without its database");
        return Inspection{};
    case EntryKind::File: break;
    }
    if (auto fault = sideFileFault(file)) return *fault;

    // Without a log beside it the file is the whole database, read as it is;
    // with one, SQLite reads the log too (whose side files are there already).
    const bool wal = entryKind(walOf(file)) == EntryKind::File;
    sql::Connection::Options options;
    options.mode = sql::Connection::Mode::ReadOnly;
    // SQLite's immutable mode takes no locks and ignores a log, so with a log present the changes
    // still held in it would be missed.
    options.immutable = !wal;
    options.noFollow = true;
    options.bounds = bounds;
    auto db = sql::Connection::open(file, options);
    if (!db) return failed(db.error());

    auto version = (*db)->queryInt("PRAGMA user_version");
    if (!version) return failed(version.error());
    auto schema = readSchema(**db);
    if (!schema) return failed(schema.error());
    Inspection out;
    out.version = *version;
    out.walPresent = wal;
    // expected is indexed by version from 0: with five schemas the highest known version is 4, and
    // 5 is newer. The cast comes before the subtraction so that an empty list gives -1.
    const auto known = static_cast<std::int64_t>(expected.size()) - 1;
    if (*version > known) {
        out.verdict = Verdict::Newer;
        out.why = Error("its schema version " + std::to_string(*version) + " is newer than this program's (" +
                        std::to_string(known) + ")");
        return out;
    }
    if (*version == 0) {
        if (schema->empty()) {
            out.verdict = Verdict::Empty;
            return out;
        }
        return found(Verdict::NotOurs, "another program's database: it has tables and no schema version");
    }
    if (*version < 0) return found(Verdict::NotOurs, "another program's database: its schema version is negative");
    // The version is between 1 and known here, which keeps the index in range; the checks above
    // must stay ahead of this one.
    if (auto diff = schemaDifference(expected[static_cast<std::size_t>(*version)], *schema))
        return found(Verdict::NotOurs, "not this program's database: " + *diff);

    auto check = (*db)->queryText("PRAGMA integrity_check");
    if (!check) return failed(Error::wrap("integrity check failed: %w", check.error()));
    // SQLite answers "ok" when it finds nothing wrong; other text describes the damage and is cut
    // to 200 bytes for the message.
    if (*check != "ok") return found(Verdict::Unreadable, "integrity check failed: " + check->substr(0, 200));
    out.verdict = Verdict::Ours;
    return out;
}

}  // namespace tamrix::history
