#pragma once
// A zip archive in memory: each entry deflated with zlib (stored when that
// does not make it smaller), UTF-8 names, the entries' time in local DOS form.
// No ZIP64: an entry or archive of 4 GiB or more is refused.
#include <chrono>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tamrix::backup {

struct ZipEntry {
    std::string name;  // a relative path with "/" separators
    std::string data;
    std::chrono::system_clock::time_point modified;
};

Result<std::string> writeZip(const std::vector<ZipEntry>& entries);

}  // namespace tamrix::backup
