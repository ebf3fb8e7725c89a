/*
 * Writes the figures of the program itself, one family after another, from the scanner, the
 * refresher, the request counts and the process figures. Most go through single, which emits a
 * header and one sample without labels. A figure that has no value leaves out its whole family,
 * header included, so that a reader of the page cannot mistake it for a measured zero.
 */
#include "metrics/program_metrics.hpp"

#include <chrono>

#include "metrics/exposition.hpp"

namespace tamrix::metrics {
namespace {

using Type = ExpositionWriter::Type;

// Converting to a duration based on double keeps the fraction: 1,500 ms gives 1.5, where whole
// seconds would give 1.
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

void single(ExpositionWriter& w, std::string_view name, Type type, std::string_view help, double value) {
    w.family(name, type, help);
    w.sample({}, value);
}

void optionalSingle(ExpositionWriter& w, std::string_view name, Type type, std::string_view help,
                    const std::optional<double>& value) {
    if (value) single(w, name, type, help, *value);
}

}  // namespace

void writeProgramMetrics(std::string& out, const lanTamrixScanner& scanner, const DeviceRefresher& refresher,
                         const HttpRequestCounts& requests, const platform::ProcessFigures& process) {
    ExpositionWriter w(out);
    const auto progress = scanner.progress();
    single(w, "tamrix_scan_running", Type::Gauge, "1 while a LAN scan is running.", progress.running ? 1 : 0);
    // Both figures are taken from one lastScan result, so they describe the same scan.
    if (const auto last = scanner.lastScan()) {
        single(w, "tamrix_scan_last_duration_seconds", Type::Gauge, "How long the last LAN scan took.",
               seconds(last->duration));
        single(w, "tamrix_scan_last_addresses_probed", Type::Gauge, "Addresses the last LAN scan probed.",
               static_cast<double>(last->probed));
    }
    if (const auto run = refresher.lastRunDuration())
        single(w, "tamrix_refresh_last_run_duration_seconds", Type::Gauge,
               "How long the last refresh run took, from its start until its last device query ended.",
               seconds(*run));
    // Written unconditionally, so the series is there at 0 before the first failure and an
    // increase can be seen from the start.
    single(w, "tamrix_refresh_failed_queries_total", Type::Counter,
           "Device queries of refreshes (the periodic runs and the detail route) that failed.",
           static_cast<double>(refresher.failedQueries()));
    // This appends to the same string through a writer of its own. It has to stay between two
    // complete families of w, because the samples of a family must not be split up.
    requests.write(out);

    optionalSingle(w, "process_resident_memory_bytes", Type::Gauge, "Resident memory size in bytes.",
                   process.residentBytes);
    optionalSingle(w, "process_cpu_seconds_total", Type::Counter, "Total user and system CPU time spent in seconds.",
                   process.cpuSeconds);
    optionalSingle(w, "process_open_fds", Type::Gauge, "Number of open file descriptors.", process.openFds);
    optionalSingle(w, "process_max_fds", Type::Gauge, "Maximum number of open file descriptors.", process.maxFds);
    optionalSingle(w, "process_start_time_seconds", Type::Gauge,
                   "Start time of the process since unix epoch in seconds.", process.startTimeSeconds);
}

}  // namespace tamrix::metrics
