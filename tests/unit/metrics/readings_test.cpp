// The readings of a status object: each component kind's members in base
// units, only what the device reports (missing, null, text or boolean
// members give nothing), and nothing from unknown or malformed components.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "metrics/readings.hpp"
#include "profiles.hpp"

namespace tamrix::metrics {
namespace {

// "family{component,phase}=value" lines, in the order read.
std::vector<std::string> lines(const std::string& statusJson) {
    std::vector<std::string> out;
    // Before C++23 the parsed status is a temporary that is gone once the loop body runs, so a
    // Reading must not point into it.
    for (const Reading& r : readingsOf(json::Value::parse(statusJson))) {
        std::string line(familyOf(r.quantity).name);
        // A reading without a phase has no comma: {em:0} is the meter's total and {em:0,a} its
        // phase a.
        line += "{" + r.component + (r.phase.empty() ? "" : "," + std::string(r.phase)) + "}=";
        std::string value;
        // Uses the page's own number format, so the expected texts below show values as they would
        // be exported.
        appendSampleValue(value, r.value);
        out.push_back(line + value);
    }
    return out;
}

using Lines = std::vector<std::string>;

// Energy is reported in watt-hours and read in joules, times 3600: 15234.72 becomes 54844992.
// Percentages are divided by 100, so 87 becomes 0.87 and a humidity of 50 becomes 0.5. Members
// without a matching family, such as by_minute, tF or brightness, add nothing.
TEST(Readings, EachComponentKindGivesItsFiguresInBaseUnits) {
    // Where two names carry the same figure only one reading may come out, or the page would hold
    // the same sample twice. For emdata:0 both total_act and total_act_energy are 10, and the
    // result is a single 36000. For the single-phase meter act_power 64.8 is taken and
    // total_act_power 99 is dropped.
    const struct {
        const char* what;
        const char* status;
        // The order counts, since whole vectors are compared. Components come out sorted by key,
        // so devicepower:0 precedes humidity:0 and temperature:100 although the status lists them
        // the other way round. Within a meter the readings without a phase come first, then those
        // of a, c and n; the absent phase b leaves no gap or zero.
        Lines expected;
    } cases[] = {
        {"metered relay",
         R"({"switch:0":{"id":0,"output":true,"apower":118.4,"voltage":231.2,"freq":50,"current":0.54,"pf":0.94,)"
         R"("aenergy":{"total":15234.72,"by_minute":[1,2,3]},"ret_aenergy":{"total":0},"temperature":{"tC":41.3,"tF":106.3}}})",
         {"tamrix_power_watts{switch:0}=118.4", "tamrix_voltage_volts{switch:0}=231.2",
          "tamrix_current_amperes{switch:0}=0.54", "tamrix_frequency_hertz{switch:0}=50",
          "tamrix_power_factor{switch:0}=0.94", "tamrix_energy_joules_total{switch:0}=54844992",
          "tamrix_returned_energy_joules_total{switch:0}=0", "tamrix_temperature_celsius{switch:0}=41.3"}},
        {"relay without metering",
         R"({"switch:1":{"id":1,"output":false,"temperature":{"tC":30}}})",
         {"tamrix_temperature_celsius{switch:1}=30"}},
        {"dimmer and LED controller",
         R"({"light:0":{"apower":23.1,"aenergy":{"total":1}},"rgbw:0":{"voltage":23.9,"brightness":80}})",
         {"tamrix_power_watts{light:0}=23.1", "tamrix_energy_joules_total{light:0}=3600",
          "tamrix_voltage_volts{rgbw:0}=23.9"}},
        {"cover",
         R"({"cover:0":{"state":"opening","apower":86.2,"pf":0.91,"current_pos":35,"temperature":{"tC":39.5}}})",
         {"tamrix_power_watts{cover:0}=86.2", "tamrix_power_factor{cover:0}=0.91",
          "tamrix_temperature_celsius{cover:0}=39.5"}},
        {"three-phase meter: totals without a phase, each phase with its own, the neutral as n",
         R"({"em:0":{"a_act_power":912.4,"a_aprt_power":973,"a_voltage":231.1,"a_current":4.21,"a_pf":0.94,)"
         R"("a_freq":50,"c_act_power":-540.2,"c_react_power":-12.5,"n_current":0.4,"total_current":7.86,)"
         R"("total_act_power":594,"total_aprt_power":1818.4,"user_calibrated_phase":[]}})",
         {"tamrix_power_watts{em:0}=594", "tamrix_apparent_power_voltamperes{em:0}=1818.4",
          "tamrix_current_amperes{em:0}=7.86", "tamrix_power_watts{em:0,a}=912.4",
          "tamrix_apparent_power_voltamperes{em:0,a}=973", "tamrix_voltage_volts{em:0,a}=231.1",
          "tamrix_current_amperes{em:0,a}=4.21", "tamrix_frequency_hertz{em:0,a}=50",
          "tamrix_power_factor{em:0,a}=0.94", "tamrix_power_watts{em:0,c}=-540.2",
          "tamrix_reactive_power_vars{em:0,c}=-12.5", "tamrix_current_amperes{em:0,n}=0.4"}},
        {"single-phase meter: its own figures win over totals of the same name",
         R"({"em:0":{"act_power":64.8,"total_act_power":99,"aprt_power":71.5,"voltage":228.6,"current":0.31,)"
         R"("freq":49.9,"pf":0}})",
         {"tamrix_power_watts{em:0}=64.8", "tamrix_apparent_power_voltamperes{em:0}=71.5",
          "tamrix_voltage_volts{em:0}=228.6", "tamrix_current_amperes{em:0}=0.31",
          "tamrix_frequency_hertz{em:0}=49.9", "tamrix_power_factor{em:0}=0"}},
        {"meter energy: one total (either name), each phase's own",
         R"({"emdata:0":{"a_total_act_energy":1,"a_total_act_ret_energy":0,"c_total_act_ret_energy":2,)"
         R"("total_act":10,"total_act_ret":20,"total_act_energy":10,"total_act_ret_energy":20}})",
         {"tamrix_energy_joules_total{emdata:0}=36000", "tamrix_returned_energy_joules_total{emdata:0}=72000",
          "tamrix_energy_joules_total{emdata:0,a}=3600", "tamrix_returned_energy_joules_total{emdata:0,a}=0",
          "tamrix_returned_energy_joules_total{emdata:0,c}=7200"}},
        {"meter energy under the older names only",
         R"({"emdata:1":{"total_act":2,"total_act_ret":1}})",
         {"tamrix_energy_joules_total{emdata:1}=7200", "tamrix_returned_energy_joules_total{emdata:1}=3600"}},
        {"channel meter and its energy",
         R"({"em1:1":{"act_power":0,"voltage":230.9,"calibration":"factory"},"em1data:1":{"total_act_energy":1520.8,"total_act_ret_energy":88.1}})",
         {"tamrix_power_watts{em1:1}=0", "tamrix_voltage_volts{em1:1}=230.9",
          "tamrix_energy_joules_total{em1data:1}=5474880", "tamrix_returned_energy_joules_total{em1data:1}=317160"}},
        {"sensors: temperature, humidity and battery as ratios",
         R"({"temperature:100":{"tC":21.7,"tF":71.1},"humidity:0":{"rh":50},"devicepower:0":{"battery":{"V":5.91,"percent":87}}})",
         {"tamrix_battery_ratio{devicepower:0}=0.87", "tamrix_humidity_ratio{humidity:0}=0.5",
          "tamrix_temperature_celsius{temperature:100}=21.7"}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the description
    // tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(lines(c.status), c.expected) << c.what;
}

// A wrong type is never converted: the text "118.4" does not become 118.4, nor does false become
// 0. A zero here would look like a real measurement.
TEST(Readings, WhatIsNotANumberGivesNoReading) {
    // A key needs a known lower-case kind, one colon and a number. The malformed ones carry an
    // apower of 1, which would give a reading if the key were accepted. The seven-digit index in
    // switch:1234567 is refused too, while the bounded test below relies on indexes of up to three
    // digits. A status that is an array or null must give an empty result, not an exception.
    const struct {
        const char* what;
        const char* status;
    } cases[] = {
        {"missing members", R"({"switch:0":{"id":0,"output":true}})"},
        {"null", R"({"switch:0":{"apower":null,"aenergy":{"total":null}},"em:0":{"n_current":null}})"},
        {"texts", R"({"switch:0":{"apower":"118.4","voltage":"231"},"humidity:0":{"rh":"71"}})"},
        {"booleans", R"({"switch:0":{"apower":true,"pf":false}})"},
        {"objects and arrays where numbers belong", R"({"switch:0":{"apower":{"v":1},"voltage":[231]}})"},
        {"a number where an object belongs", R"({"switch:0":{"aenergy":5,"temperature":41},"devicepower:0":{"battery":87}})"},
        {"a component that is not an object", R"({"switch:0":118.4,"em:0":[1,2],"humidity:0":"71"})"},
        {"unknown kinds and malformed keys",
         R"({"input:2":{"percent":42},"sys":{"ram_free":1},"switch":{"apower":1},"switch:":{"apower":1},)"
         R"("switch:x":{"apower":1},"switch:0:1":{"apower":1},"Switch:0":{"apower":1},"switch:1234567":{"apower":1}})"},
        {"an empty status", "{}"},
        {"a status that is not an object", "[1,2,3]"},
        {"null status", "null"},
    };
    // Every case expects the empty list, so only the description tells one failure from another.
    for (const auto& c : cases) EXPECT_EQ(lines(c.status), Lines{}) << c.what;
}

TEST(Readings, ComponentsReadAreBounded) {
    // Starts as an empty object, so that indexing with a new key adds a member.
    json::Value status = json::Value::object();
    // The nested braces make an object with the single member apower, so each component can give
    // exactly one reading.
    for (int i = 0; i < 1000; ++i) status["switch:" + std::to_string(i)] = {{"apower", 1.0}};
    // With one reading per component, the number of readings equals the number of components read.
    // The check needs more components than the limit to show that the rest are dropped, so the
    // 1000 above must stay larger than kMaxComponents.
    EXPECT_EQ(readingsOf(status).size(), kMaxComponents);
}

// Runs over whatever profiles the simulator offers, so a new model is covered without a change
// here. It sets no minimum: a model that gives no readings passes as well.
TEST(Readings, EverySimulatedModelGivesReadingsOnlyFromWhatItReports) {
    for (const auto& profile : devsim::profiles()) {
        const devsim::DeviceModel model(profile.name, "10.0.0.2");
        // Kept in a variable because the readings are checked against the same status they were
        // read from.
        const json::Value status = model.status();
        for (const Reading& r : readingsOf(status)) {
            // Names the model and the component in the failure message, since the checks below
            // show neither.
            SCOPED_TRACE(std::string(profile.name) + " " + r.component);
            // The component of a reading must be a key of the status exactly as the device wrote
            // it.
            ASSERT_TRUE(status.contains(r.component));
            // Neither NaN nor an infinity may come out of a simulated status, although the page
            // format could write both.
            EXPECT_TRUE(std::isfinite(r.value));
        }
    }
}

}  // namespace
}  // namespace tamrix::metrics
