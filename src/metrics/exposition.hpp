#pragma once
// The text exposition format that monitoring systems scrape (version 0.0.4):
// one "# HELP" and "# TYPE" line per family, then its samples, each family's
// samples together. Label values come from devices, so they are escaped
// here and nowhere else.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tamrix::metrics {

// The Content-Type of a page in this format.
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

// Appends a label value: backslash, double quote and line feed escaped as
// \\, \" and \n; invalid UTF-8 replaced by U+FFFD (the format is UTF-8).
void appendLabelValue(std::string& out, std::string_view value);
// A sample value: integers without a fraction, others in the shortest form
// that reads back to the same double, "NaN", "+Inf" and "-Inf".
void appendSampleValue(std::string& out, double value);

class ExpositionWriter {
public:
    enum class Type { Gauge, Counter };

    explicit ExpositionWriter(std::string& out) : out_(out) {}

    // Starts a family: its name (the sample name), help text and type.
    void family(std::string_view name, Type type, std::string_view help);
    // Continues a family whose HELP and TYPE lines are written elsewhere:
    // the samples that follow carry its name.
    void continueFamily(std::string_view name) { name_ = name; }
    // One sample of the family begun last.
    void sample(std::initializer_list<Label> labels, double value);
    // The same with the labels given as a range of Label.
    template <typename Range>
    void sampleOf(const Range& labels, double value) {
        beginSample();
        bool first = true;
        for (const Label& l : labels) appendLabel(l, first);
        endSample(first, value);
    }

private:
    void beginSample();
    void appendLabel(const Label& l, bool& first);
    void endSample(bool noLabels, double value);

    std::string& out_;
    std::string name_;
};

}  // namespace tamrix::metrics
