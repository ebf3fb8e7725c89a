#pragma once
// Names in the scheduler's lines are written in double quotes with backslash
// escapes, so a name holding quotes, line breaks or unprintable characters
// still gives one readable, unambiguous line.
#include <string>
#include <string_view>

namespace tamrix::cron_text {

// "\"name\"": \" and \\, \a \b \f \n \r \t \v, \xNN for other control bytes,
// DEL and invalid UTF-8 bytes, \uNNNN / \UNNNNNNNN for unprintable code
// points; printable characters are kept as they are.
std::string quote(std::string_view text);

}  // namespace tamrix::cron_text
