#include "history/file_access.hpp"

#include <ctime>
#include <fstream>
#include <random>
#include <system_error>

#include "common/timestamp.hpp"

namespace tamrix::history {
namespace {

std::string localStamp() { return localFileStamp(std::time(nullptr)); }

bool taken(const std::filesystem::path& p) { return entryKind(p) != EntryKind::Missing; }

}  // namespace

std::filesystem::path walOf(const std::filesystem::path& file) { return file.string() + "-wal"; }
std::filesystem::path shmOf(const std::filesystem::path& file) { return file.string() + "-shm"; }
std::filesystem::path journalOf(const std::filesystem::path& file) { return file.string() + "-journal"; }

EntryKind entryKind(const std::filesystem::path& p) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(p, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return EntryKind::Missing;
    if (status.type() == std::filesystem::file_type::symlink) return EntryKind::Link;
    if (status.type() == std::filesystem::file_type::regular) return EntryKind::File;
    return EntryKind::Other;
}

bool folderTakesFiles(const std::filesystem::path& folder) {
    std::random_device random;
    const std::filesystem::path probe =
        (folder.empty() ? std::filesystem::path(".") : folder) /
        (".site.sqlite.probe-" + std::to_string(random()) + std::to_string(random()));
    if (taken(probe)) return true;  // not ours to test with; the next open tells
    bool made = false;
    {
        std::ofstream out(probe, std::ios::binary);
        made = static_cast<bool>(out);
    }
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return made;
}

Result<std::filesystem::path> setAside(const std::filesystem::path& file) {
    const std::string base = file.string() + ".unreadable-" + localStamp();
    std::string target = base;
    for (int n = 2; (taken(target) || taken(walOf(target)) || taken(shmOf(target)) || taken(journalOf(target))) && n < 100;
         ++n)
        target = base + "-" + std::to_string(n);
    // rename() moves the entry itself: a link stays a link pointing where it did.
    std::error_code ec;
    const bool main = taken(file);
    if (main) {
        std::filesystem::rename(file, target, ec);
        if (ec) return Error("cannot rename " + file.string() + ": " + ec.message(), ec);
    }
    // The side files belong to the file set aside; a fresh file must not
    // find them (nor write through a link among them, nor roll another
    // program's journal into it).
    for (const auto& [side, to] : {std::pair{walOf(file), walOf(target)}, std::pair{shmOf(file), shmOf(target)},
                                   std::pair{journalOf(file), journalOf(target)}}) {
        if (!taken(side)) continue;
        std::filesystem::rename(side, to, ec);
        if (ec) return Error("cannot rename " + side.string() + ": " + ec.message(), ec);
    }
    return main ? std::filesystem::path(target) : walOf(target);
}

}  // namespace tamrix::history
