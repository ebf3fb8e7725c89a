#pragma once
// Starting a child process that lives on its own: the caller never waits for
// it and never sees its output (its standard streams are the null device).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tamrix::platform {

// A prepared, not yet started child-process command. The program is looked
// up on the executable search path when the command is started.
struct Command {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Command&) const = default;
};

// Where `program` would be run from: itself when it holds a path separator,
// otherwise the first executable file of that name on the search path.
// Fails with `exec: "<program>": executable file not found in $PATH` (or
// %PATH% on Windows) when there is none.
Result<std::string> lookPath(std::string_view program);

// Starts `command` with standard input, output and error on the null device
// and returns its process id. The child is not waited for here; it is reaped
// in the background so that it never lingers as a zombie.
Result<std::int64_t> startDetached(const Command& command);

// The command as one Windows command line: each argument quoted by the rules
// the C runtime uses to split it again (an empty argument becomes "").
std::string windowsCommandLine(const Command& command);

}  // namespace tamrix::platform
