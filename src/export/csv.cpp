/*
 * Builds CSV text by appending to a string the caller owns. A cell first passes the formula guard,
 * then the UTF-8 repair, and is quoted last, so the quoting test sees the text as it will be
 * written. For example, =1,2 becomes '=1,2 and then, because of its comma, "'=1,2".
 */
#include "export/csv.hpp"

#include "common/utf8.hpp"

namespace tamrix::csv {
namespace {

std::string validUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::decode(s, i);
        if (d.valid) out.append(s, i, d.size);
        else utf8::append(out, U'\uFFFD');
        // Valid or not, the decoded size moves the scan on, so each failed decode leaves exactly
        // one replacement character.
        i += d.size;
    }
    return out;
}

}  // namespace

std::string guardFormula(std::string_view cell) {
    if (cell.empty()) return std::string();
    switch (cell.front()) {
    // Negative numbers are caught too: -5 comes out as '-5.
    case '=': case '+': case '-': case '@': case '\t': case '\r': {
        // Built by appending: the cross compiler warns about a prefix added
        // with operator+ (an overlap it cannot rule out, not a real one).
        std::string out;
        out.reserve(cell.size() + 1);
        out += '\'';
        out += cell;
        return out;
    }
    default:
        return std::string(cell);
    }
}

void appendRecord(std::string& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        const std::string cell = validUtf8(guardFormula(cells[i]));
        if (cell.find_first_of(",\"\r\n") == std::string::npos) {
            out += cell;
            continue;
        }
        out += '"';
        for (char c : cell) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
}

}  // namespace tamrix::csv
