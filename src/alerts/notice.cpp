/*
 * Gives each alert kind its public name, its severity and whether it can recover, and derives the
 * fingerprint that ties a recovery to its alert. The fingerprint uses only kind and device, so
 * changed wording or times leave it the same.
 */
#include "alerts/notice.hpp"

#include <cstdio>

namespace tamrix::alerts {

// These names feed the fingerprint and are stored with firing alerts, so renaming one breaks the
// match with alerts already sent or saved.
std::string_view alertName(AlertKind k) noexcept {
    switch (k) {
        case AlertKind::Offline: return "TamrixDeviceOffline";
        case AlertKind::Flapping: return "TamrixDeviceFlapping";
        case AlertKind::SiteUnreachable: return "TamrixSiteUnreachable";
        case AlertKind::Discovered: return "TamrixDeviceDiscovered";
        case AlertKind::AddressChanged: return "TamrixDeviceAddressChanged";
        case AlertKind::UpdateAvailable: return "TamrixDeviceUpdateAvailable";
        case AlertKind::Test: return "TamrixTest";
    }
    return "TamrixAlert";
}

std::string_view severityOf(AlertKind k) noexcept {
    switch (k) {
        case AlertKind::Offline:
        case AlertKind::SiteUnreachable: return "critical";
        case AlertKind::Flapping: return "warning";
        default: return "info";
    }
}

bool hasRecovery(AlertKind k) noexcept {
    return k == AlertKind::Offline || k == AlertKind::Flapping || k == AlertKind::SiteUnreachable;
}

std::string Notice::fingerprint() const {
    // FNV-1a over kind and device: 16 hex digits, as Alertmanager shows them.
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        // The extra byte marks where a field ends, so "ab" + "c" and "a" + "bc" are mixed
        // differently.
        h ^= 0xff;
        h *= 1099511628211ULL;
    };
    mix(alertName(kind));
    mix(deviceId);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace tamrix::alerts
