#pragma once
// What a history file found at start is, read without writing a byte of it
// (nor making a side file beside it): missing, an empty database, this
// program's (its schema exactly that of its version, its pages sound), one of
// a newer program, or one to set aside (not a database, damaged, another
// program's, a link).
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"
#include "history/schema.hpp"
#include "history/sqlite.hpp"

namespace tamrix::history {

enum class Verdict {
    Missing,
    Empty,
    Ours,
    Newer,       // a schema version above this program's: left as it is
    NotOurs,     // another program's database, or reached through a link
    Unreadable,  // not a database, or damaged
    Busy,        // another program holds it locked
    Unchecked,   // the check was ended (out of time, or the program stops)
};

struct Inspection {
    Verdict verdict = Verdict::Missing;
    std::int64_t version = 0;  // the file's schema version, when it has one
    Error why;                 // for the verdicts from NotOurs on
    bool walPresent = false;   // a write-ahead log lies beside it
};

// `expected`: the schema of each version this program knows (element v for
// version v); the bounds hold for each statement of the check.
Inspection inspectFile(const std::filesystem::path& file, std::span<const Schema> expected,
                       const sql::WorkBounds& bounds);

// Whether a verdict's file may be used (made, brought up to date, read).
inline bool usable(Verdict v) { return v == Verdict::Missing || v == Verdict::Empty || v == Verdict::Ours; }
// Whether it is set aside for a fresh one.
inline bool toSetAside(Verdict v) { return v == Verdict::NotOurs || v == Verdict::Unreadable; }

}  // namespace tamrix::history
