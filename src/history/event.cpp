/*
 * Converts between timestamps and UTC milliseconds, and between event kinds, their names and their
 * stored numbers. Unknown names and numbers give nullopt, whereas kindName() needs a valid kind,
 * as it uses it as an index.
 */
#include "history/event.hpp"

namespace tamrix::history {
namespace {

// Indexed by EventKind's number: the order must match the enum, and a name left out would still
// compile, as empty text.
constexpr std::array<std::string_view, kEventKindCount> kNames = {
    "discovered", "offline", "online", "address_changed",
    "firmware_changed", "update_available", "restart_required", "name_changed",
    "monitoring_stopped", "monitoring_started", "retired", "restored",
    "muted", "unmuted", "command",
    "id_conflict",
};

}  // namespace

Millis toMillis(const Timestamp& t) noexcept { return t.unixSeconds * 1000 + t.nanos / 1'000'000; }

Timestamp utcTimestamp(Millis ms) noexcept {
    Timestamp t;
    // Rounds down, not towards zero, so that nanos is not negative: -1500 ms gives -2 s and
    // 500,000,000 ns.
    t.unixSeconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    t.nanos = static_cast<std::int32_t>((ms - t.unixSeconds * 1000) * 1'000'000);
    t.offsetSeconds = 0;
    return t;
}

std::string formatUtc(Millis ms) { return formatRfc3339(utcTimestamp(ms)); }

std::string_view kindName(EventKind k) noexcept { return kNames[static_cast<std::size_t>(k)]; }

std::optional<EventKind> kindFromName(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<EventKind>(i);
    return std::nullopt;
}

std::optional<EventKind> kindFromCode(std::int64_t code) noexcept {
    if (code < 0 || code >= kEventKindCount) return std::nullopt;
    return static_cast<EventKind>(code);
}

}  // namespace tamrix::history
