#pragma once
// What the console's standard output is, for the access log's colours, and
// writing text to a console.
#include <string_view>

namespace tamrix::platform {

// Standard output is a terminal (a console on Windows).
bool stdoutIsTerminal();

// Colour escapes may be written to standard output: it is a terminal and the
// environment variable TERM is not "dumb". Decided once per process.
bool stdoutSupportsColour();

// Windows consoles show bytes in their own code page, so UTF-8 text (the
// micro sign of durations, device names) would come out garbled. When
// standard output (fd 1) or error (fd 2) is a console, this writes the text
// as UTF-16 and returns true; otherwise, and on other systems, it writes
// nothing and returns false, and the caller writes the bytes itself.
bool writeToConsole(int fd, std::string_view utf8);

// The title of the console window the program runs in (Windows; elsewhere
// nothing), so that the technician can tell its window from the others.
void setConsoleTitle(std::string_view utf8);

}  // namespace tamrix::platform
