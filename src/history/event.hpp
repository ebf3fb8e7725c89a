#pragma once
// One recorded change of a device and the kinds of change the history knows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/timestamp.hpp"
#include "json/json.hpp"

namespace tamrix::history {

// UTC milliseconds since 1970-01-01.
using Millis = std::int64_t;

Millis toMillis(const Timestamp& t) noexcept;
// The UTC timestamp of a millisecond count ("...Z" when written).
Timestamp utcTimestamp(Millis ms) noexcept;
std::string formatUtc(Millis ms);

// The numbers are stored in the database: never renumber a kind.
enum class EventKind : int {
    Discovered = 0,
    Offline = 1,
    Online = 2,
    AddressChanged = 3,
    FirmwareChanged = 4,
    UpdateAvailable = 5,
    RestartRequired = 6,
    NameChanged = 7,
    // The program's own stop and start (device_id ""): nothing is known of
    // any device in between.
    MonitoringStopped = 8,
    MonitoringStarted = 9,
    // The operator retired a device that is gone for good, or it came back.
    Retired = 10,
    Restored = 11,
    // The operator muted a device's alerts (until a time or until unmuted),
    // or ended the mute.
    Muted = 12,
    Unmuted = 13,
    Command = 14,  // a command sent to one of the device's components
    IdConflict = 15,  // two devices report the same id from two addresses
};
inline constexpr int kEventKindCount = 16;

std::string_view kindName(EventKind k) noexcept;
std::optional<EventKind> kindFromName(std::string_view name) noexcept;
std::optional<EventKind> kindFromCode(std::int64_t code) noexcept;

struct Event {
    std::int64_t id = 0;  // given by the store; 0 until stored
    Millis time = 0;
    std::string deviceId;
    EventKind kind = EventKind::Discovered;
    json::Value details = json::Value::object();
};

}  // namespace tamrix::history
