#pragma once
// What this process holds right now, read from /proc: its threads, and its
// open TCP sockets connected to given device addresses.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tamrix::testing {

inline std::size_t entriesIn(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

inline std::size_t threadCount() { return entriesIn("/proc/self/task") - 2; }  // less "." and ".."

// Client sockets to port 80 of the given IPv4 addresses that are still
// open (a socket already closed lingers in the table with inode 0). The
// kernel hands the table over piece by piece: a socket that closes while a successor opens during the walk can be
// counted with it, so a reading may exceed the true figure by the number of
// such changes.
class ClientSocketCensus {
public:
    explicit ClientSocketCensus(const std::vector<std::string>& addresses) {
        for (const auto& a : addresses) {
            unsigned b[4] = {};
            std::sscanf(a.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X:0050", b[3], b[2], b[1], b[0]);
            remotes_.insert(hex);
        }
    }

    std::size_t count() const {
        std::string table(4 << 20, '\0');
        const int fd = ::open("/proc/net/tcp", O_RDONLY);
        if (fd < 0) return 0;
        std::size_t size = 0;
        for (ssize_t n; size < table.size() && (n = ::read(fd, table.data() + size, table.size() - size)) > 0;)
            size += static_cast<std::size_t>(n);
        ::close(fd);
        table.resize(size);
        std::istringstream in(table);
        std::string line;
        std::getline(in, line);  // the column titles
        std::size_t open = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (remotes_.count(remote) && inode != "0") ++open;
        }
        return open;
    }

private:
    std::set<std::string> remotes_;
};

}  // namespace tamrix::testing
