#pragma once
// The process from start to orderly stop: load the inventory, start the
// scheduler, serve the API and the UI on the loopback address, open the
// browser, and on a signal or a serving failure drain, stop and save.
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::app {

struct RunOptions {
    // Where a second listener serves only /metrics; empty: none.
    std::string metricsListen;
    // The folder db.json and site.sqlite are kept in (made when missing);
    // empty: the working directory.
    std::string dataDir;
    // Names the metrics listener answers to, beside its address.
    std::vector<std::string> metricsHosts;
};

// The exit status of a copy that found its data folder in use by another.
inline constexpr int kExitAnotherCopy = 2;
// The exit status when the folder given with --data-dir cannot be made or
// written to.
inline constexpr int kExitUnusableDataFolder = 2;

// Runs the whole life of the process and returns its exit status when the
// clean-up of whichever way it ended is done: the server, the scheduler, the
// scan, the device queries and the history have all ended by then. A copy
// that finds another using its data folder returns kExitAnotherCopy at once,
// having opened no file of the folder.
int run(const RunOptions& options = {});

// "http://" + the listener's host:port + "/".
std::string buildBrowserURL(std::string_view hostPort);

}  // namespace tamrix::app
