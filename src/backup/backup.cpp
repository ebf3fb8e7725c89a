#include "backup/backup.hpp"

#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "backup/zip_writer.hpp"
#include "common/timestamp.hpp"
#include "history/sqlite.hpp"

namespace tamrix::backup {
namespace {

struct CloseDb {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

std::string localStamp(std::chrono::system_clock::time_point t) {
    return localFileStamp(std::chrono::system_clock::to_time_t(t));
}

}  // namespace

std::string fileNamePart(std::string_view siteName) {
    std::string out;
    for (const char c : siteName) {
        if (out.size() == 40) break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (plain) out.push_back(c);
        else if (!out.empty() && out.back() != '-') out.push_back('-');
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    while (!out.empty() && out.front() == '-') out.erase(out.begin());
    return out.empty() ? "site" : out;
}

Result<std::optional<std::string>> copyHistoryFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::optional<std::string>{};
    // The program's own connection settings (defensive, bounded), read-only.
    auto source = history::sql::Connection::open(file, history::sql::Connection::Mode::ReadOnly);
    if (!source) return Error::wrap("opening the history file for the backup: %w", source.error());
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return Error("SQLite could not open a database in memory");
    }
    std::unique_ptr<sqlite3, CloseDb> copy(raw);
    // One step for the whole file: a single read transaction, so the copy is
    // one state of the file even while the history writes.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", (*source)->handle(), "main");
    if (!backup) return Error(std::string("copying the history file: ") + sqlite3_errmsg(copy.get()));
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        return Error(std::string("copying the history file: ") + sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished),
                     history::sql::errorCode(stepped != SQLITE_DONE ? stepped : finished));
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(copy.get(), "main", &size, 0);
    if (!image) return Error("SQLite could not write out the history copy");
    std::string bytes(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
    sqlite3_free(image);
    // The copy is a file of its own: its header's file format versions
    // (offsets 18 and 19) say "rollback journal" (1), as journal_mode=DELETE
    // would write them, not "write-ahead log" (2) that the source has.
    if (bytes.size() >= 100) bytes[18] = bytes[19] = 1;
    return std::optional<std::string>(std::move(bytes));
}

Result<Backup> makeBackup(const Inventory& inventory, const std::optional<std::filesystem::path>& historyFile,
                          std::string_view siteName, std::chrono::system_clock::time_point now) {
    std::vector<ZipEntry> entries;
    auto inventoryText = inventory.DbFileText();
    if (!inventoryText) return Error::wrap("writing the inventory for the backup: %w", inventoryText.error());
    entries.push_back({"db.json", std::move(*inventoryText), now});
    if (historyFile) {
        auto history = copyHistoryFile(*historyFile);
        if (!history) return history.error();
        if (*history) entries.push_back({"site.sqlite", std::move(**history), now});
    }
    auto zip = writeZip(entries);
    if (!zip) return zip.error();
    return Backup{"tamrix-backup-" + fileNamePart(siteName) + "-" + localStamp(now) + ".zip", std::move(*zip)};
}

}  // namespace tamrix::backup
