// The text exposition format: label values from devices come out as valid
// label values whatever bytes they hold, sample values in the forms the
// format reads, and each family's lines together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "metrics/exposition.hpp"

namespace tamrix::metrics {
namespace {

// Backslash, double quote and line feed are the characters escaped; tab, carriage return and a
// zero byte pass through unchanged.
TEST(Exposition, LabelValuesAreEscaped) {
    // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD), one for each byte in these cases:
    // the cut pair E5 8E gives two, and so does the overlong C0 AF. The zero-byte case passes its
    // length, 8, because a plain literal would end at the zero.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Kitchen relay", "Kitchen relay"},
        {"", ""},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\path\\", "C:\\\\path\\\\"},
        {"two\nlines", "two\\nlines"},
        {"\\n is not a line feed", "\\\\n is not a line feed"},
        {"\"\\\n", "\\\"\\\\\\n"},
        {"tab\tand CR\r stay", "tab\tand CR\r stay"},
        {"Küche 厨房 🔌", "Küche 厨房 🔌"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE5\x8E", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases) {
        std::string out;
        appendLabelValue(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Exposition, SampleValuesTakeTheFormatsNumberForms) {
    // Numbers are written with the digits needed to read back the same double, hence
    // 0.7120000000000001 for 0.01 * 71.2. The exponent has at least two digits, 1e-07, where the
    // logger writes 1e-7.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-540.2, "-540.2"},
        {118.4, "118.4"},
        {0.01 * 71.2, "0.7120000000000001"},
        {54846576, "54846576"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendSampleValue(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
        // NaN is unequal even to itself, so it is left out of the read-back check; the infinities
        // take part, since strtod reads +Inf and -Inf.
        if (!std::isnan(c.in)) {
            EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.in) << out;
        }
    }
}

TEST(Exposition, FamiliesCarryHelpAndTypeBeforeTheirSamples) {
    std::string out;
    ExpositionWriter w(out);
    // In help text the line feed and the backslash are escaped, which keeps the help on one line.
    w.family("tamrix_devices", ExpositionWriter::Type::Gauge, "Devices by state.\nSecond line \\ here.");
    // A sample passes no name: it takes that of the latest family() call, so the family must come
    // first.
    w.sample({{"state", "online"}}, 3);
    w.sample({{"state", "offline"}}, 0);
    w.family("tamrix_energy_joules_total", ExpositionWriter::Type::Counter, "Energy.");
    w.sample({{"device_id", "a\"b"}, {"component", "switch:0"}}, 54846576);
    w.family("process_open_fds", ExpositionWriter::Type::Gauge, "Open descriptors.");
    // Without labels the braces are left out altogether.
    w.sample({}, 12);
    EXPECT_EQ(out,
              "# HELP tamrix_devices Devices by state.\\nSecond line \\\\ here.\n"
              "# TYPE tamrix_devices gauge\n"
              "tamrix_devices{state=\"online\"} 3\n"
              "tamrix_devices{state=\"offline\"} 0\n"
              "# HELP tamrix_energy_joules_total Energy.\n"
              "# TYPE tamrix_energy_joules_total counter\n"
              "tamrix_energy_joules_total{device_id=\"a\\\"b\",component=\"switch:0\"} 54846576\n"
              "# HELP process_open_fds Open descriptors.\n"
              "# TYPE process_open_fds gauge\n"
              "process_open_fds 12\n");
}

}  // namespace
}  // namespace tamrix::metrics
