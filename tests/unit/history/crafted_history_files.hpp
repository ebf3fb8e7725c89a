#pragma once
// History files a program may find at start that are not a sound file of its
// own, as one table for the tests of the history on its own and of whole
// runs of the executable: each makes "site.sqlite" in a folder (and what a
// link there points at, in "elsewhere/" beside it) and says what the program
// must do with it. None may be written, nor what a link points at.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/event.hpp"
#include "history/sqlite.hpp"
#include "history/store.hpp"

namespace tamrix::history::testing {

struct CraftedFile {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> make;
    // true: renamed "site.sqlite.unreadable-..." (a link as the link) and a
    // fresh file made; false: left as it is and no history kept.
    bool setAside = true;
};

namespace crafted {

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file of this program with `events` events, closed (no log beside it).
inline void programFile(const std::filesystem::path& file, int events = 3) {
    std::filesystem::create_directories(file.parent_path());
    auto store = Store::open(file);
    ASSERT_TRUE(store.ok()) << store.error().message();
    std::vector<Event> written;
    for (int i = 0; i < events; ++i) {
        Event e;
        e.time = 1'750'000'000'000 + i;
        e.deviceId = "0a1b2c3d4e5f";
        e.kind = EventKind::AddressChanged;
        e.details = json::Value::object();
        written.push_back(e);
    }
    ASSERT_FALSE((*store)->write(written, {}));
}

inline void execIn(const std::filesystem::path& file, const std::string& sql) {
    auto db = sql::Connection::open(file, sql::Connection::Mode::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message();
    ASSERT_FALSE((*db)->exec(sql)) << sql;
}

inline void programFileWith(const std::filesystem::path& file, const std::string& sql) {
    programFile(file);
    execIn(file, sql);
}

inline void otherProgramsFile(const std::filesystem::path& file, int userVersion) {
    std::filesystem::create_directories(file.parent_path());
    execIn(file, "CREATE TABLE accounts(name TEXT, balance INTEGER); INSERT INTO accounts VALUES ('a', 1); "
                 "PRAGMA user_version = " + std::to_string(userVersion));
}

}  // namespace crafted

inline const std::vector<CraftedFile>& craftedHistoryFiles() {
    namespace fs = std::filesystem;
    using namespace crafted;
    static const std::vector<CraftedFile> cases = {
        {"not a database", [](const fs::path& d) { writeBytes(d / "site.sqlite", std::string(8192, 'x')); }},
        {"a database header over garbage pages",
         [](const fs::path& d) {
             std::string bytes("SQLite format 3", 16);  // with its terminating zero
             bytes += std::string(4096 * 3 - bytes.size(), '\x5a');
             writeBytes(d / "site.sqlite", bytes);
         }},
        {"damaged pages",
         [](const fs::path& d) {
             programFile(d / "site.sqlite", 400);
             std::fstream io(d / "site.sqlite", std::ios::in | std::ios::out | std::ios::binary);
             for (int page = 1; page < 4; ++page) {
                 io.seekp(4096 * page);
                 io << std::string(16, '\x5a');
             }
         }},
        {"a directory", [](const fs::path& d) { writeBytes(d / "site.sqlite" / "inside", "kept"); }},
        {"the program's schema and a trigger on its events that never ends",
         [](const fs::path& d) {
             programFileWith(d / "site.sqlite",
                             "CREATE TRIGGER spin AFTER INSERT ON events BEGIN SELECT (WITH RECURSIVE c(x) AS "
                             "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c); END");
         }},
        {"the program's schema and a view",
         [](const fs::path& d) {
             programFileWith(d / "site.sqlite", "CREATE VIEW recent AS SELECT * FROM events ORDER BY id DESC");
         }},
        {"the program's schema and an index of another hand",
         [](const fs::path& d) { programFileWith(d / "site.sqlite", "CREATE INDEX by_kind ON events(kind)"); }},
        {"the program's schema and another program's table",
         [](const fs::path& d) { programFileWith(d / "site.sqlite", "CREATE TABLE notes(text TEXT)"); }},
        {"the program's tables at schema version 0",
         [](const fs::path& d) { programFileWith(d / "site.sqlite", "PRAGMA user_version = 0"); }},
        {"another program's database", [](const fs::path& d) { otherProgramsFile(d / "site.sqlite", 0); }},
        {"another program's database and the journal its crash left",
         [](const fs::path& d) {
             otherProgramsFile(d / "site.sqlite", 0);
             writeBytes(d / "site.sqlite-journal", std::string(4096, '\x11'));
         }},
        {"another program's database with a schema version this program knows",
         [](const fs::path& d) { otherProgramsFile(d / "site.sqlite", static_cast<int>(kSchemaVersion)); }},
        {"a symbolic link to a file of the program",
         [](const fs::path& d) {
             programFile(d / "elsewhere" / "site.sqlite");
             fs::create_symlink(d / "elsewhere" / "site.sqlite", d / "site.sqlite");
         }},
        {"a symbolic link to another program's database",
         [](const fs::path& d) {
             otherProgramsFile(d / "elsewhere" / "accounts.db", 0);
             fs::create_symlink(d / "elsewhere" / "accounts.db", d / "site.sqlite");
         }},
        {"a dangling symbolic link",
         [](const fs::path& d) { fs::create_symlink(d / "elsewhere" / "nothing", d / "site.sqlite"); }},
        {"a write-ahead log that is a symbolic link",
         [](const fs::path& d) {
             programFile(d / "site.sqlite");
             writeBytes(d / "elsewhere" / "victim", "not to be written");
             fs::create_symlink(d / "elsewhere" / "victim", d / "site.sqlite-wal");
         }},
        {"a newer program's file",
         [](const fs::path& d) {
             programFileWith(d / "site.sqlite", "CREATE TABLE later(x); PRAGMA user_version = " +
                                                    std::to_string(kSchemaVersion + 1));
         },
         false},
    };
    return cases;
}

// Every entry under dir (recursively, without following links) with its
// bytes, or "-> target" for a link: what a run must leave as it was.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink()) out[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), {});
        } else out[name] = "(directory)";
    }
    return out;
}

// The names whose entries differ between two snapshots ("" when none do):
// the bytes themselves are too long to show.
inline std::string differingNames(const std::map<std::string, std::string>& a,
                                  const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) out += name + (b.count(name) ? " (changed) " : " (gone) ");
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) out += name + " (new) ";
    return out;
}

// The snapshot with "site.sqlite" (and its side files) named as set aside.
inline std::map<std::string, std::string> renamedAs(const std::map<std::string, std::string>& before,
                                                    const std::string& asideName) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : before) {
        if (name.rfind("site.sqlite", 0) == 0) out[asideName + name.substr(std::string("site.sqlite").size())] = bytes;
        else out[name] = bytes;
    }
    return out;
}

}  // namespace tamrix::history::testing
