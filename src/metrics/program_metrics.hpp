#pragma once
// The program's own part of the metrics page: the LAN scan, the refresh
// runs, the HTTP requests and the process. Cheap to read, so written afresh
// for every scrape.
#include <string>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "metrics/http_requests.hpp"
#include "platform/process_figures.hpp"

namespace tamrix::metrics {

void writeProgramMetrics(std::string& out, const lanTamrixScanner& scanner, const DeviceRefresher& refresher,
                         const HttpRequestCounts& requests, const platform::ProcessFigures& process);

}  // namespace tamrix::metrics
