#pragma once
// CSV as spreadsheets read it: RFC 4180 (CRLF line ends, fields with a comma,
// quote or line break in double quotes, quotes doubled), UTF-8 with a
// byte-order mark. Cells come from devices and are untrusted: a cell that a
// spreadsheet would take for a formula gets a leading apostrophe.
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::csv {

// The byte-order mark that makes spreadsheets read the file as UTF-8.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A cell starting with = + - @, tab or CR, with a leading ' added.
std::string guardFormula(std::string_view cell);

// Appends one record: each cell guarded, made valid UTF-8 (a bad byte as
// U+FFFD), quoted when needed; the record ends with CRLF.
void appendRecord(std::string& out, const std::vector<std::string>& cells);

}  // namespace tamrix::csv
