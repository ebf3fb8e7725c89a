#pragma once
// Opening the operator's default browser at the server's address.
#include <string_view>

#include "common/error.hpp"
#include "platform/process.hpp"

namespace tamrix::platform {

// The operating system this executable was built for: "windows", "darwin",
// "linux", or another lower-case name for the rest.
std::string_view osName();

// The command that opens `url` in the default browser on `osName`; never
// empty (unknown systems get the freedesktop opener).
Command browserCommandForOS(std::string_view osName, std::string_view url);

// Starts the browser command for this system without waiting for it.
// Returns the error of starting it (for example, the program was not found);
// a browser that starts and fails later goes unnoticed.
MaybeError openBrowser(std::string_view url);

}  // namespace tamrix::platform
