/*
 * Writes the text exposition format by appending to a string the caller owns. An ExpositionWriter
 * remembers the current family name, set by family or continueFamily, and starts each sample line
 * with it, so one of the two has to be called before the first sample. A sample is then built in
 * three steps: the name, the labels, and the closing brace with the value and line feed.
 */
#include "metrics/exposition.hpp"

#include <charconv>
#include <cmath>

#include "common/utf8.hpp"

namespace tamrix::metrics {
namespace {

// HELP text escapes only backslash and line feed.
void appendHelp(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
}

}  // namespace

void appendLabelValue(std::string& out, std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        // Bytes below 0x80 are whole characters in UTF-8 and can be handled alone; anything else
        // is decoded as a sequence.
        if (static_cast<unsigned char>(c) < 0x80) {
            if (c == '\\') out += "\\\\";
            else if (c == '"') out += "\\\"";
            else if (c == '\n') out += "\\n";
            else out += c;
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode(value, i);
        if (d.valid) out.append(value.substr(i, d.size));
        else out += "\xEF\xBF\xBD";
        // An invalid sequence also advances by d.size, after a single replacement character for
        // all of it.
        i += d.size;
    }
}

void appendSampleValue(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[32];
    // Whole numbers of a safe size print without an exponent or a fraction.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        // The 1e15 limit keeps the cast well inside the range of long long. So 21.0 prints as 21,
        // while 21.5 goes on to the shortest form below.
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        out.append(buf, r.ptr);
        return;
    }
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code is not checked.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void ExpositionWriter::family(std::string_view name, Type type, std::string_view help) {
    name_ = name;
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    appendHelp(out_, help);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += type == Type::Counter ? " counter\n" : " gauge\n";
}

void ExpositionWriter::sample(std::initializer_list<Label> labels, double value) {
    beginSample();
    bool first = true;
    for (const Label& l : labels) appendLabel(l, first);
    endSample(first, value);
}

void ExpositionWriter::beginSample() { out_ += name_; }

void ExpositionWriter::appendLabel(const Label& l, bool& first) {
    out_ += first ? '{' : ',';
    first = false;
    out_ += l.first;
    out_ += "=\"";
    appendLabelValue(out_, l.second);
    out_ += '"';
}

void ExpositionWriter::endSample(bool noLabels, double value) {
    // If no label was appended, no brace was opened, and the line is just name, space and value.
    if (!noLabels) out_ += '}';
    out_ += ' ';
    appendSampleValue(out_, value);
    out_ += '\n';
}

}  // namespace tamrix::metrics
