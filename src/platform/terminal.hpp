#pragma once
// What the console's standard output is, for the access log's colours.

namespace tamrix::platform {

// Standard output is a terminal (a console on Windows).
bool stdoutIsTerminal();

// Colour escapes may be written to standard output: it is a terminal and the
// environment variable TERM is not "dumb". Decided once per process.
bool stdoutSupportsColour();

}  // namespace tamrix::platform
