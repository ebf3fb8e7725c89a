#include "discovery/jobs.hpp"

#include <chrono>

#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "scheduler/scheduler.hpp"

namespace tamrix {

void registerDiscoveryJobs() {
    using namespace std::chrono_literals;
    sharedCron().add("device-scan-lan", 110s, cronTaskDeviceScanLanFn());
    sharedCron().add("device-status-update", 60s, cronTaskDeviceStatusUpdate);
}

}  // namespace tamrix
