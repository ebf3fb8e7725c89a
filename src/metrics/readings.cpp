/*
 * Turns the status object of a device into a flat list of readings. readingsOf walks the keys,
 * readerOf picks a reader function for a key such as "switch:0", and that reader pulls named
 * members out of the component through a Collector, which scales them to base units and appends
 * them to the shared list. A member that is missing, not a number or not finite adds nothing, so a
 * reader can simply ask for all the names its kind may carry.
 */
#include "metrics/readings.hpp"

#include <array>
#include <cmath>
#include <optional>

namespace tamrix::metrics {
namespace {

using Type = ExpositionWriter::Type;

// familyOf indexes this table by the numeric value of Quantity, so the rows must keep the enum's
// order. Two swapped rows would still compile and publish values under the wrong names.
constexpr std::array<QuantityFamily, kQuantityCount> kFamilies{{
    {"tamrix_power_watts", Type::Gauge, "Active power of a component (phase when set), as the device reports it."},
    {"tamrix_voltage_volts", Type::Gauge, "Voltage of a component (phase when set)."},
    {"tamrix_current_amperes", Type::Gauge, "Current of a component (phase when set; n is the neutral)."},
    {"tamrix_frequency_hertz", Type::Gauge, "Mains frequency seen by a component."},
    {"tamrix_power_factor", Type::Gauge, "Power factor of a component (phase when set)."},
    {"tamrix_apparent_power_voltamperes", Type::Gauge, "Apparent power of a component (phase when set)."},
    {"tamrix_reactive_power_vars", Type::Gauge, "Reactive power of a component (phase when set)."},
    {"tamrix_energy_joules_total", Type::Counter, "Active energy a component has counted."},
    {"tamrix_returned_energy_joules_total", Type::Counter, "Active energy a component has counted flowing back."},
    {"tamrix_temperature_celsius", Type::Gauge, "Temperature a component reports."},
    {"tamrix_humidity_ratio", Type::Gauge, "Relative humidity a sensor reports, 0 to 1."},
    {"tamrix_battery_ratio", Type::Gauge, "Battery charge a device reports, 0 to 1."},
}};

// Energy members are read as watt-hours and published in joules: a total of 2.5 becomes 9,000.
constexpr double kJoulesPerWattHour = 3600;

std::optional<double> numberAt(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Reads one level deeper, for members shaped like {"aenergy": {"total": 2.5}}.
std::optional<double> numberAt(const json::Value& object, std::string_view key, std::string_view inner) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return std::nullopt;
    return numberAt(*it, inner);
}

// Holds only references to the output list, the component's key and its object, so it must not
// outlive them; readingsOf makes a new one for each component. The readings themselves carry their
// own copy of the key.
class Collector {
public:
    Collector(std::vector<Reading>& out, const std::string& component, const json::Value& object)
        : out_(out), component_(component), object_(object) {}

    // The phase is stored in the Reading as a view, so it must point at text that outlives the
    // list. The callers pass string literals or elements of kPhases; a view of a temporary string
    // would dangle.
    void add(Quantity q, std::optional<double> v, std::string_view phase = {}, double scale = 1) {
        if (v) out_.push_back({q, component_, phase, *v * scale});
    }
    void take(Quantity q, std::string_view key, std::string_view phase = {}, double scale = 1) {
        add(q, numberAt(object_, key), phase, scale);
    }
    // The first of two names the same figure goes by.
    void takeEither(Quantity q, std::string_view key, std::string_view otherKey, double scale = 1) {
        // The second name is tried only if the first gives no usable number. A component that has
        // both thus yields one reading, not two samples with identical labels.
        auto v = numberAt(object_, key);
        if (!v) v = numberAt(object_, otherKey);
        add(q, v, {}, scale);
    }
    const json::Value& object() const { return object_; }

private:
    std::vector<Reading>& out_;
    const std::string& component_;
    const json::Value& object_;
};

// Outputs (relays, lights, covers) with their own metering.
void outputReadings(Collector& c) {
    c.take(Quantity::ActivePower, "apower");
    c.take(Quantity::Voltage, "voltage");
    c.take(Quantity::Current, "current");
    c.take(Quantity::Frequency, "freq");
    c.take(Quantity::PowerFactor, "pf");
    c.add(Quantity::Energy, numberAt(c.object(), "aenergy", "total"), {}, kJoulesPerWattHour);
    c.add(Quantity::ReturnedEnergy, numberAt(c.object(), "ret_aenergy", "total"), {}, kJoulesPerWattHour);
    c.add(Quantity::Temperature, numberAt(c.object(), "temperature", "tC"));
}

// A meter's instant figures: those of a single-phase meter, or the sums a
// three-phase meter reports under "total_" (one figure, whichever is
// there), then each phase's under "a_", "b_", "c_".
struct MeterFigure {
    Quantity quantity;
    std::string_view key;
};
// These are the bare names. meterReadings derives the others by prefix: "act_power" is also looked
// up as "total_act_power" and, for phase a, as "a_act_power".
constexpr std::array<MeterFigure, 7> kMeterFigures{{
    {Quantity::ActivePower, "act_power"},
    {Quantity::ApparentPower, "aprt_power"},
    {Quantity::ReactivePower, "react_power"},
    {Quantity::Voltage, "voltage"},
    {Quantity::Current, "current"},
    {Quantity::Frequency, "freq"},
    {Quantity::PowerFactor, "pf"},
}};

constexpr std::array<std::string_view, 3> kPhases{"a", "b", "c"};

void meterReadings(Collector& c) {
    // The joined key is a temporary string, which is enough because keys are only looked up during
    // the call and not stored.
    for (const MeterFigure& f : kMeterFigures) c.takeEither(f.quantity, f.key, "total_" + std::string(f.key));
    for (const std::string_view phase : kPhases)
        for (const MeterFigure& f : kMeterFigures) c.take(f.quantity, std::string(phase) + "_" + std::string(f.key), phase);
    c.take(Quantity::Current, "n_current", "n");
}

void meterEnergyReadings(Collector& c) {
    // Energy members are spelled differently from the instant figures, so kMeterFigures cannot
    // serve here. The whole-component totals have two spellings to try; the phases have one, such
    // as "a_total_act_energy".
    c.takeEither(Quantity::Energy, "total_act_energy", "total_act", kJoulesPerWattHour);
    c.takeEither(Quantity::ReturnedEnergy, "total_act_ret_energy", "total_act_ret", kJoulesPerWattHour);
    for (const std::string_view phase : kPhases) {
        const std::string p(phase);
        c.take(Quantity::Energy, p + "_total_act_energy", phase, kJoulesPerWattHour);
        c.take(Quantity::ReturnedEnergy, p + "_total_act_ret_energy", phase, kJoulesPerWattHour);
    }
}

void temperatureReadings(Collector& c) { c.take(Quantity::Temperature, "tC"); }
// The scale turns a percentage into the 0 to 1 ratio the family promises: 45 becomes 0.45. The
// battery charge below is treated the same way.
void humidityReadings(Collector& c) { c.take(Quantity::Humidity, "rh", {}, 0.01); }
void powerSupplyReadings(Collector& c) {
    c.add(Quantity::Battery, numberAt(c.object(), "battery", "percent"), {}, 0.01);
}

struct Kind {
    std::string_view name;
    void (*read)(Collector&);
};
// Kinds are compared by their full name, so "em" does not also catch "em1" or "emdata". A kind not
// listed here is skipped by readingsOf.
constexpr std::array<Kind, 12> kKinds{{
    {"switch", outputReadings},
    {"light", outputReadings},
    {"rgb", outputReadings},
    {"rgbw", outputReadings},
    {"cover", outputReadings},
    {"em", meterReadings},
    {"em1", meterReadings},
    {"emdata", meterEnergyReadings},
    {"em1data", meterEnergyReadings},
    {"temperature", temperatureReadings},
    {"humidity", humidityReadings},
    {"devicepower", powerSupplyReadings},
}};

// "kind:digits" with a kind read here; the reader of that kind.
void (*readerOf(std::string_view key))(Collector&) {
    // Splits at the first colon and wants one to six digits after it. "switch:0" passes; "switch",
    // "switch:", "switch:1a" and "switch:1234567" give null, as does a second colon, which fails
    // the digit test.
    const auto colon = key.find(':');
    if (colon == std::string_view::npos) return nullptr;
    const std::string_view id = key.substr(colon + 1);
    if (id.empty() || id.size() > 6) return nullptr;
    for (const char ch : id)
        if (ch < '0' || ch > '9') return nullptr;
    const std::string_view kind = key.substr(0, colon);
    for (const Kind& k : kKinds)
        if (k.name == kind) return k.read;
    return nullptr;
}

}  // namespace

// There is no range check: q must be one of the named quantities.
const QuantityFamily& familyOf(Quantity q) { return kFamilies[static_cast<std::size_t>(q)]; }

std::vector<Reading> readingsOf(const json::Value& status) {
    std::vector<Reading> out;
    if (!status.is_object()) return out;
    std::size_t components = 0;
    for (auto it = status.begin(); it != status.end(); ++it) {
        auto read = readerOf(it.key());
        if (!read || !it->is_object()) continue;
        // Only components with a reader and an object value count towards the limit, so unknown
        // keys do not use it up. The 257th such component ends the walk, and the readings gathered
        // before it are kept.
        if (++components > kMaxComponents) break;
        Collector c(out, it.key(), *it);
        read(c);
    }
    return out;
}

}  // namespace tamrix::metrics
