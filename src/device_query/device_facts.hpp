#pragma once
// What the devices page reads from a record (its name, address, firmware,
// problems), read the same way here so that the server's answers show the
// devices as the page does. Each value is read either from a whole record or
// from the record's own fields with the facts the inventory keeps of its
// free-form objects (inventory/record_facts.hpp); both give the same answer.
#include <cstdint>
#include <optional>
#include <string>

#include "inventory/device.hpp"
#include "inventory/record_facts.hpp"

namespace tamrix::device_query {

// A device is online while its updated_at is at most this old.
inline constexpr std::int64_t kOnlineWindowMs = 150'000;

// The facts of a whole record's objects, as the inventory keeps them.
RecordFacts recordFactsOf(const Device& d);

// The name the operator gave the device in its settings, trimmed; empty when none.
std::string deviceName(const Device& d);
std::string deviceName(const RecordFacts& f);
// The page's title: own name, else app, else model, else id.
std::string cardTitle(const Device& d);
std::string cardTitle(const Device& d, const RecordFacts& f);
// The address to reach it at: wired, then Wi-Fi, then the static setting,
// then where the scan found it.
std::string deviceAddress(const Device& d);
const std::string& deviceAddress(const Device& d, const RecordFacts& f);
// The firmware it runs (the part after the build stamp); empty when unknown.
std::string firmwareVersion(const Device& d);
// The update it offers, stable before beta; empty when none.
std::string updateVersion(const Device& d);
std::string macAddress(const Device& d);
bool restartRequired(const Device& d);
// Auth on and no status could be read.
bool passwordNeeded(const Device& d);
bool passwordNeeded(const Device& d, const RecordFacts& f);
// A Wi-Fi link (no wired address) with a signal below -80 dBm.
bool hasWeakSignal(const Device& d);
// updated_at in UTC milliseconds; none for the zero time (year 1 or before).
std::optional<std::int64_t> lastSeenMs(const Device& d);
// The page's own rule, used where the history has no decision.
bool onlineByRule(const Device& d, std::int64_t nowMs);

}  // namespace tamrix::device_query
