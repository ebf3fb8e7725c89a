#pragma once
// The readings a device reports in its status object, per component
// ("switch:0", "em:0" ...), in base units: only what the device reports; a
// member that is missing or not a number gives no reading.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "metrics/exposition.hpp"

namespace tamrix::metrics {

enum class Quantity {
    ActivePower,     // W
    Voltage,         // V
    Current,         // A
    Frequency,       // Hz
    PowerFactor,     // -1..1
    ApparentPower,   // VA
    ReactivePower,   // var
    Energy,          // J, counted up
    ReturnedEnergy,  // J, counted up
    Temperature,     // °C
    Humidity,        // relative, 0..1
    Battery,         // charge, 0..1
};
inline constexpr std::size_t kQuantityCount = 12;

struct QuantityFamily {
    std::string_view name;
    ExpositionWriter::Type type;
    std::string_view help;
};
const QuantityFamily& familyOf(Quantity q);

struct Reading {
    Quantity quantity;
    std::string component;  // the status key, "switch:0"
    std::string_view phase; // "a", "b", "c", "n" (neutral); empty for a whole component
    double value;
};

// Components of a status read at most: a hostile device cannot make the
// page grow without bound.
inline constexpr std::size_t kMaxComponents = 256;

// The readings of one status object, in key order; none for anything but
// an object.
std::vector<Reading> readingsOf(const json::Value& status);

}  // namespace tamrix::metrics
