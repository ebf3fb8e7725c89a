#pragma once
#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "scheduler/scheduler.hpp"

#include <chrono>

namespace tamrix {
inline constexpr std::chrono::seconds kScanJobPeriod{110};
// Adds "device-scan-lan" and then "device-status-update" to the scheduler.
void registerDiscoveryJobs(cronEngine& cron, lanTamrixScanner& scanner, DeviceRefresher& refresher);
}  // namespace tamrix
