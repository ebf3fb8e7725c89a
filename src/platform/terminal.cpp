#include "platform/terminal.hpp"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tamrix::platform {

namespace {

bool termIsDumb() {
    const char* term = std::getenv("TERM");
    return term && std::string_view(term) == "dumb";
}

}  // namespace

#ifdef _WIN32

bool stdoutIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool stdoutSupportsColour() {
    static const bool supported = [] {
        if (!stdoutIsTerminal() || termIsDumb()) return false;
        // Consoles interpret escape sequences only with this mode switched on.
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        ::GetConsoleMode(out, &mode);
        return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
               ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return supported;
}

#else

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stdoutSupportsColour() {
    static const bool supported = stdoutIsTerminal() && !termIsDumb();
    return supported;
}

#endif

}  // namespace tamrix::platform
