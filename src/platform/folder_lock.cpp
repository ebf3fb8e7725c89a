/*
 * Formats and parses the short text by which a lock's holder tells a second copy its process id
 * and address; publish on either platform writes it, and an acquire that finds the lock held
 * returns what readHolder parses.
 */
#include "platform/folder_lock.hpp"

#include <fstream>
#include <iterator>

namespace tamrix::platform {

std::string folderLockText(std::string_view pid, std::string_view address) {
    return "pid=" + std::string(pid) + "\naddress=" + std::string(address) + "\n";
}

FolderLock::HeldElsewhere parseFolderLockText(std::string_view text) {
    FolderLock::HeldElsewhere out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On a last line without a newline, end is npos and end + 1 would wrap to 0, repeating
        // that line forever; the empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // What another process wrote is read as text of a bounded size only.
        if (line.size() > 200) continue;
        if (line.rfind("pid=", 0) == 0) out.pid = std::string(line.substr(4));
        else if (line.rfind("address=", 0) == 0) out.address = std::string(line.substr(8));
    }
    return out;
}

FolderLock::HeldElsewhere FolderLock::readHolder(const std::filesystem::path& folder) {
    std::ifstream in(folder / kFolderLockName, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that cannot be opened gives a count of 0, hence empty fields.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parseFolderLockText(text);
}

}  // namespace tamrix::platform
