#pragma once
// The history's file as the site uses it: inspected first, then recorded
// in (made, or brought up to date), served read-only (the file or its folder
// cannot be written), left untouched (a newer program's, locked, not checked
// in time), or set aside under a dated name when it is not a sound database
// of this program, and a fresh one made. Each outcome but recording has one
// WARN that says why.
#include <filesystem>
#include <memory>
#include <string_view>

#include "history/store.hpp"

namespace tamrix::history {

// What the history does with its file, as the page shows it.
enum class FileState {
    Opening,         // not decided yet
    Recording,       // events are written
    ReadOnlyFile,    // the file cannot be written: what it holds is served
    ReadOnlyFolder,  // its folder cannot be written: the same
    NewerVersion,    // a newer program's file, left as it is: no history
    Unavailable,     // no file could be used: no history
};
// "opening", "recording", "read_only_file", "read_only_folder",
// "newer_version", "unavailable".
std::string_view fileStateName(FileState state);

struct OpenedFile {
    FileState state = FileState::Unavailable;
    std::unique_ptr<Store> store;  // when recording
    // Where and how queries read, when there is something to read.
    bool readable = false;
    std::filesystem::path readPath;
    ReaderOptions readOptions;
};

OpenedFile openHistoryFile(const std::filesystem::path& file, const StoreOptions& options);

}  // namespace tamrix::history
