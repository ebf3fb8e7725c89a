#pragma once
// Reading db.json into a new table at start: the quick scan for a file in
// the form the program writes, the full reader for anything else, and
// setting aside a file that fails to load.
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "inventory/table_entry.hpp"

namespace tamrix::inventory {

// The records a load takes in: the table they become, and their ids in file
// order (a record named twice keeps its first place and its last value).
struct LoadedTable {
    std::unordered_map<std::string, Entry> records;
    std::vector<std::string> order;
    MaybeError error;

    void take(std::string id, Entry e) {
        const auto [at, inserted] = records.insert_or_assign(std::move(id), std::move(e));
        if (inserted) order.push_back(at->first);
    }
};

// The records of the file at path. Fails only when the file cannot be read
// (its error carries the system's code); a text that is not a readable table
// gives the records before its first stopping error, with that error.
Result<LoadedTable> readInventoryFile(const std::string& path, bool quickScan);

// Sets a file that failed to load aside under a name of its own, so that the
// save at shutdown cannot overwrite what the user had. When that is not
// possible (say, a folder the process may not write) the file stays where it
// is, fileMustStay is set, and the save leaves it alone.
void keepUnreadableFile(const std::string& path, std::atomic<bool>& fileMustStay);

}  // namespace tamrix::inventory
