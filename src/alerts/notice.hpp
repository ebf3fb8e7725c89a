#pragma once
// One alert as the channels send it: a device (or the whole site) going
// into or out of a state, with what names it, and the fingerprint that pairs
// a recovery with the alert it ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::alerts {

using Millis = std::int64_t;

enum class AlertKind { Offline, Flapping, SiteUnreachable, Discovered, AddressChanged, UpdateAvailable, Test };

// "TamrixDeviceOffline" and the others.
std::string_view alertName(AlertKind k) noexcept;
// "critical" for the states a technician must act on, "info" otherwise.
std::string_view severityOf(AlertKind k) noexcept;
// Whether the kind is a state that ends (and so has a recovery).
bool hasRecovery(AlertKind k) noexcept;

struct Notice {
    AlertKind kind = AlertKind::Offline;
    bool firing = true;  // false: the recovery of a firing one
    std::string deviceId;  // empty for the site's own alerts
    std::string name;
    std::string model;
    std::string address;
    Millis startsAt = 0;
    std::optional<Millis> endsAt;
    std::string summary;      // one line: "Kitchen light is offline"
    std::string description;  // the detail
    // Sent only to receivers that track state (an Alertmanager): a recovery
    // the operator asked not to be told of still resolves the alert there.
    bool trackingOnly = false;

    // Stable per device and kind, so that a recovery pairs with its alert.
    std::string fingerprint() const;
};

// What one evaluation decided: every change, for one message per channel.
struct Batch {
    Millis time = 0;
    std::vector<Notice> notices;
};

}  // namespace tamrix::alerts
