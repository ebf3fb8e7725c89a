#pragma once
// Double-quoted text with C-style backslash escapes, used wherever a console
// line shows a name, a path or a value that may hold spaces, quotes, line
// breaks or unprintable characters: the result is one readable, unambiguous
// token.
#include <string>
#include <string_view>

namespace tamrix {

enum class NamedEscapes {
    // \" \\ \n \t named; every other control character as \xNN.
    lineFeedAndTab,
    // \" \\ \a \b \f \n \r \t \v named; the rest as \xNN.
    allC,
};

// "\"text\"": printable characters kept as they are (non-ASCII ones too);
// DEL, unnamed control characters and invalid UTF-8 bytes as \xNN; other
// unprintable code points as \uNNNN or \UNNNNNNNN.
std::string quoteEscaped(std::string_view text, NamedEscapes named);

}  // namespace tamrix
