#pragma once
// Text handling that must agree with the web UI character for character: its
// lower case, its white space and the order in which it sorts names.
#include <string>
#include <string_view>

namespace tamrix::device_query {

// White space as the browser's trim() and \s know it.
bool isSpace(char32_t r) noexcept;
// `s` without white space at either end.
std::string_view trim(std::string_view s) noexcept;
// Every code point in its simple lower-case form (invalid bytes as U+FFFD).
std::string lowerText(std::string_view s);

// The order of names and texts on the page: case-insensitive, runs of ASCII
// digits compared as numbers ("Relay 9" before "Relay 10"), everything else
// by code point. Negative, zero or positive like strcmp.
int compareText(std::string_view a, std::string_view b);

}  // namespace tamrix::device_query
