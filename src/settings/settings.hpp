#pragma once
// The operator's settings: one object of sections ("site", "alerts",
// "channels"; later features add theirs), kept in site.sqlite with a version
// that every replacement raises. Secrets (tokens, header values) are held
// here and written only to the file, never to an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamrix::settings {

// UTC milliseconds since 1970-01-01.
using Millis = std::int64_t;

struct SiteSettings {
    std::string name;  // empty: the PC's host name
};

struct Mute {
    std::string deviceId;
    std::optional<Millis> until;  // none: until unmuted
};

struct AlertSettings {
    std::int64_t offlineAfterS = 300;
    bool notifyOnline = true;
    bool notifyDiscovered = false;
    bool notifyAddressChanged = false;
    bool notifyUpdateAvailable = false;
    bool quiet = false;
    std::vector<Mute> muted;
};

enum class ChannelType { Webhook, Ntfy, Alertmanager };

struct Channel {
    std::string id;
    ChannelType type = ChannelType::Webhook;
    std::string name;
    std::string url;
    bool enabled = true;
    std::int64_t priorityDown = 4;
    std::int64_t priorityUp = 2;
    // Secrets: sent as "Authorization: Bearer <secret>", and extra headers.
    std::string secret;
    std::vector<std::pair<std::string, std::string>> headers;

    bool secretSet() const noexcept { return !secret.empty() || !headers.empty(); }
};

// What a scan covers besides the defaults: attached networks left out (by
// their CIDR text as listed) and extra ranges.
struct ScanRangeSetting {
    std::string range;  // as written: CIDR, first-last or one address
    std::string label;
    bool enabled = true;
};

struct ScanSettings {
    std::vector<std::string> excludedNetworks;
    std::vector<ScanRangeSetting> ranges;
};

// The passwords of devices that protect their interface: one for the site,
// and per device an override. A password is empty when none is set; the
// passwords are never written to site.sqlite (see settings_store.hpp).
struct DeviceAuthOverride {
    std::string deviceId;
    std::string user = "admin";
    std::string password;
};

struct DeviceAuth {
    std::string user = "admin";
    std::string password;
    std::vector<DeviceAuthOverride> overrides;

    // The override of a device, if it has one.
    const DeviceAuthOverride* overrideOf(std::string_view deviceId) const {
        for (const auto& o : overrides)
            if (o.deviceId == deviceId) return &o;
        return nullptr;
    }
};

inline constexpr std::size_t kMaxUserChars = 64;
inline constexpr std::size_t kMaxPasswordChars = 256;
inline constexpr std::size_t kMaxOverrides = 1000;

struct Settings {
    std::int64_t version = 1;
    SiteSettings site;
    AlertSettings alerts;
    std::vector<Channel> channels;
    ScanSettings scan;
    DeviceAuth deviceAuth;

    const Channel* channel(std::string_view id) const {
        for (const auto& c : channels)
            if (c.id == id) return &c;
        return nullptr;
    }
};

// Bounds of what a PUT may hold.
inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxUrlChars = 2000;
inline constexpr std::size_t kMaxSecretChars = 4000;
inline constexpr std::size_t kMaxDeviceIdChars = 200;
inline constexpr std::size_t kMaxHeaders = 20;
inline constexpr std::size_t kMaxChannels = 20;
inline constexpr std::size_t kMaxMutes = 10'000;
inline constexpr std::int64_t kMaxOfflineAfterS = 86'400;
inline constexpr std::size_t kMaxExcludedNetworks = 64;
inline constexpr std::size_t kMaxScanRanges = 256;

std::string_view typeName(ChannelType t) noexcept;

}  // namespace tamrix::settings
