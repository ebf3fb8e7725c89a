/*
 * Registers the two periodic discovery jobs; their lambdas hold only references, so scanner and
 * refresher must outlive the jobs.
 */
#include "discovery/jobs.hpp"

#include <chrono>

namespace tamrix {

void registerDiscoveryJobs(cronEngine& cron, lanTamrixScanner& scanner, DeviceRefresher& refresher) {
    using namespace std::chrono_literals;
    cron.add("device-scan-lan", kScanJobPeriod, [&scanner] { cronTaskDeviceScanLan(scanner); });
    cron.add("device-status-update", 60s, [&refresher] { refresher.cronTaskDeviceStatusUpdate(); });
}

}  // namespace tamrix
