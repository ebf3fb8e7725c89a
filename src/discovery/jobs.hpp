#pragma once
namespace tamrix {
// Registers "device-scan-lan" (which starts the first scan at once) and then
// "device-status-update" with the shared scheduler. Called once at start.
void registerDiscoveryJobs();
}  // namespace tamrix
