/*
 * Turns the path of a history database into a decision on how it is used, and hands back what the
 * writer thread needs to act on it. The path is resolved and inspected first, and the verdict then
 * either ends the attempt, has the file renamed, or lets it go on to the folder check and the
 * opening for writing. That order matters: nothing is renamed or opened for writing before the
 * verdict is known. Where writing is impossible, a fallback tests whether the file can at least be
 * read. History::run() takes the store and passes the read path and options on to its queries.
 */
#include "history/file_open.hpp"

#include <sqlite3.h>

#include <system_error>

#include "history/file_access.hpp"
#include "history/file_examination.hpp"
#include "log/log.hpp"

namespace tamrix::history {
namespace {

// A bare name such as "history.db" has an empty parent path, which names no folder, so "." stands
// for the current one.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The folder's own links resolved, so that SQLite may refuse a link in the
// last part alone (the file).
std::filesystem::path resolvedPath(const std::filesystem::path& file) {
    std::error_code ec;
    // Fails when the folder does not exist, for example; the path is then used as it was given.
    // With "data" a link to "/srv/data", "data/h.db" becomes "/srv/data/h.db", and h.db itself is
    // not followed.
    const auto folder = std::filesystem::canonical(folderOf(file), ec);
    return ec ? file : folder / file.filename();
}

// The flag is optional: a null pointer counts as no stop asked.
bool stopAsked(const StoreOptions& options) { return options.stop && options.stop->load(); }

// Serves what a file that cannot be written holds (nothing when it has no
// history yet), with the one WARN that names why.
OpenedFile readOnly(FileState state, const Inspection& found, const std::filesystem::path& file,
                    const std::filesystem::path& resolved, const StoreOptions& options) {
    OpenedFile out;
    out.state = state;
    const char* cause = state == FileState::ReadOnlyFile ? "the file cannot be written" : "its folder cannot be written";
    // Missing and Empty end here, and so does a file just set aside, whose verdict was reset to
    // Missing. The state still names the cause, but `readable` stays false, so queries are
    // refused.
    if (found.verdict != Verdict::Ours) {
        log::warn(found.verdict == Verdict::Missing ? "history database cannot be created, events are not recorded"
                                                    : "history database cannot be written, events are not recorded",
                  {{"file", file.string()}, {"cause", cause}});
        return out;
    }
    // Without a log the file is read as it is: no side file is made.
    ReaderOptions how{!found.walPresent, {options.readBudget, options.stop}};
    // Opened only as a test and closed on return; later readers open the file themselves with the
    // same path and options.
    auto reader = Reader::open(resolved, how);
    if (!reader) {
        log::warn("history database unavailable, events are not recorded",
                  {{"file", file.string()}, {"error", reader.error()}});
        // Replaces the read-only state, since the file cannot even be read.
        out.state = FileState::Unavailable;
        return out;
    }
    log::warn("history database is read-only, the recorded history is served and new events are not recorded",
              {{"file", file.string()}, {"cause", cause}});
    out.readable = true;
    out.readPath = resolved;
    out.readOptions = how;
    return out;
}

}  // namespace

std::string_view fileStateName(FileState state) {
    switch (state) {
    case FileState::Opening: return "opening";
    case FileState::Recording: return "recording";
    case FileState::ReadOnlyFile: return "read_only_file";
    case FileState::ReadOnlyFolder: return "read_only_folder";
    case FileState::NewerVersion: return "newer_version";
    case FileState::Unavailable: return "unavailable";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new state lacks its name.
    return "unavailable";
}

OpenedFile openHistoryFile(const std::filesystem::path& file, const StoreOptions& options) {
    // Starts as Unavailable with nothing readable, which the early returns below rely on.
    OpenedFile out;
    const auto& schemas = programSchemas();
    if (!schemas) {
        log::warn("history database unavailable, events are not recorded",
                  {{"file", file.string()}, {"error", schemas.error()}});
        return out;
    }
    const std::filesystem::path resolved = resolvedPath(file);
    Inspection found = inspectFile(resolved, *schemas, {options.checkBudget, options.stop});
    // Comes before the verdict is acted on, so a check cut short by a stop neither renames nor
    // creates a file, and logs nothing.
    if (stopAsked(options)) return out;
    switch (found.verdict) {
    case Verdict::Busy:
        log::warn("history database unavailable, events are not recorded",
                  {{"file", file.string()}, {"error", found.why}});
        return out;
    case Verdict::Unchecked:
        log::warn("history database could not be checked, left untouched; events are not recorded",
                  {{"file", file.string()}, {"error", found.why}});
        return out;
    case Verdict::Newer:
        log::warn("history database is from a newer version of the program, left untouched; events are not recorded",
                  {{"file", file.string()}, {"error", found.why}});
        out.state = FileState::NewerVersion;
        return out;
    case Verdict::NotOurs:
    case Verdict::Unreadable: {
        auto aside = setAside(file);
        if (!aside) {
            log::warn("history database unreadable and cannot be renamed, events are not recorded",
                      {{"file", file.string()}, {"error", aside.error()}, {"cause", found.why}});
            return out;
        }
        log::warn("history database unreadable, renamed and started afresh",
                  {{"file", aside->string()}, {"error", found.why}});
        // The old file is gone from this path, so from here on it counts as Missing, with no log
        // beside it.
        found = Inspection{};
        break;
    }
    case Verdict::Missing:
    case Verdict::Empty:
    case Verdict::Ours: break;
    }

    // Asked before the store is opened: SQLite makes its journal or log beside the database, so a
    // writable file in a locked folder is not enough.
    if (!folderTakesFiles(folderOf(file))) return readOnly(FileState::ReadOnlyFolder, found, file, resolved, options);
    auto store = Store::open(resolved, options);
    if (!store) {
        // Only this code leads to read-only service; other failures leave the state Unavailable.
        if (sql::resultCode(store.error()) == SQLITE_READONLY)
            return readOnly(FileState::ReadOnlyFile, found, file, resolved, options);
        // A sound file of this program stays: what failed (a full disk) may pass next time.
        log::warn(found.verdict == Verdict::Missing ? "history database cannot be created, events are not recorded"
                                                    : "history database unavailable, events are not recorded",
                  {{"file", file.string()}, {"error", store.error()}});
        return out;
    }
    out.state = FileState::Recording;
    out.store = std::move(*store);
    out.readable = true;
    out.readPath = resolved;
    // False here, since the store writes to the file while these readers use it, so it cannot be
    // read as one that stands still.
    out.readOptions = {false, {options.readBudget, options.stop}};
    return out;
}

}  // namespace tamrix::history
