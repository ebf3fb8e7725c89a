// The backup's parts on real files: the zip is read back by unzip entry for
// entry (deflated and stored ones, UTF-8 names), the history copy holds what
// still sits in the write-ahead log and is a file of its own, and the file
// name keeps to safe characters.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "backup/zip_writer.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::backup {
namespace {

namespace fs = std::filesystem;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

// std::system returns a wait status, not the exit code, so it is unpacked here. A shell ended by a
// signal gives -1, which no caller can mistake for success.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binary mode and an explicit length matter, since the data holds zero bytes and line ends that
// must arrive unchanged.
void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ZipWriter, UnzipReadsBackEveryEntry) {
    if (run("command -v unzip >/dev/null") != 0) GTEST_SKIP() << "needs unzip";
    // The fixed seed gives the same bytes on each run, so whether this entry gets smaller does not
    // vary between runs.
    std::mt19937 random(7);
    std::string noise(100'000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string json;
    for (int i = 0; i < 2000; ++i) json += "    \"device-" + std::to_string(i) + "\": {\"id\": \"x\"},\n";
    const std::vector<ZipEntry> entries = {
        {"db.json", json, std::chrono::system_clock::now()},           // compresses well: deflated
        {"site.sqlite", noise, std::chrono::system_clock::now()},      // does not: stored
        {"empty", "", std::chrono::system_clock::time_point{}},        // before 1980: a DOS date still
        {"文件夹/名字.txt", "UTF-8 name", std::chrono::system_clock::now()},
    };
    auto zip = writeZip(entries);
    ASSERT_TRUE(zip) << zip.error().message();
    // Random bytes do not shrink, so the archive can only stay below the sum of both inputs if the
    // repetitive JSON was really deflated.
    EXPECT_LT(zip->size(), json.size() + noise.size()) << "the inventory is compressed";
    TempDir dir;
    const fs::path file = dir.path() / "backup.zip";
    writeBytes(file, *zip);
    // unzip -t unpacks each entry in memory and compares its checksum.
    EXPECT_EQ(run("unzip -tq '" + file.string() + "' >/dev/null"), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        const fs::path out = dir.path() / ("entry-" + std::to_string(i));
        ASSERT_EQ(run("LC_ALL=C.UTF-8 unzip -p '" + file.string() + "' '" + entries[i].name + "' > '" + out.string() + "'"), 0);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 100,000 random bytes.
        EXPECT_TRUE(readFile(out.string()) == entries[i].data);
    }
}

// The data and the zero time are of kinds the test above accepts, so only the empty name can cause
// the refusal.
TEST(ZipWriter, RefusesEntriesWithoutAName) {
    EXPECT_FALSE(writeZip({{"", "x", {}}}));
}

TEST(HistoryCopy, HoldsWhatTheLogHoldsAndIsAFileOfItsOwn) {
    TempDir dir;
    const fs::path file = dir.path() / "site.sqlite";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(dir.path() / "site.sqlite-wal"));  // the rows are in the log only

    // The copy has to be taken while the writer is open. Closing the last connection moves the log
    // into the main file and deletes it, after which a plain copy of the file would pass too.
    auto copy = copyHistoryFile(file);
    sqlite3_close(writer);
    ASSERT_TRUE(copy) << copy.error().message();
    ASSERT_TRUE(copy->has_value());
    // Under a new name there is no -wal file beside it, so the rows must be in the copied bytes
    // themselves.
    const fs::path restored = dir.path() / "restored.sqlite";
    writeBytes(restored, **copy);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(restored.c_str(), &reader), SQLITE_OK);
    // Gives the first column of the first row, or an empty string if the statement fails or has no
    // row. The text is copied into out first because finalizing the statement frees SQLite's own
    // buffer.
    auto text = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(reader, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    };
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(text("SELECT group_concat(x) FROM t"), "1,2,3");
    // The journal mode is recorded in the database file, so a copy still marked for write-ahead
    // logging would answer "wal" here.
    EXPECT_EQ(text("PRAGMA journal_mode"), "delete");
    sqlite3_close(reader);
}

// A missing history is no error: the result is a success that holds an empty optional, so the two
// levels are checked separately.
TEST(HistoryCopy, AMissingFileIsLeftOut) {
    TempDir dir;
    auto copy = copyHistoryFile(dir.path() / "site.sqlite");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "site.sqlite")) << "the copy made no file";
}

// Dots and spaces turn into dashes, a run of them into a single one ("a  b" gives "a-b"), and none
// is left at the start, so "../../etc" gives "etc". A name with nothing usable becomes "site". The
// last row has 43 characters and is cut to 40.
TEST(BackupFileName, KeepsToSafeCharacters) {
    const struct {
        const char* site;
        const char* part;
    } cases[] = {
        {"FRONT-DESK-PC", "FRONT-DESK-PC"},
        {"pc.site.local", "pc-site-local"},
        {"../../etc", "etc"},
        {"名字", "site"},
        {"", "site"},
        {"a  b", "a-b"},
        {"0123456789012345678901234567890123456789xyz", "0123456789012345678901234567890123456789"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileNamePart(c.site), c.part) << c.site;
}

}  // namespace
}  // namespace tamrix::backup
