/*
 * Tells whether standard output is a terminal that takes colour escapes, and on Windows writes
 * UTF-8 text to a console as UTF-16. One of two sets of the same functions is compiled; outside
 * Windows, console writing and titles do nothing. The colour answer is worked out on the first
 * call and then kept.
 */
#include "platform/terminal.hpp"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_text.hpp"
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
        // If the mode is already on, nothing is changed; otherwise a console that rejects the flag
        // gives false.
        return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
               ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return supported;
}

bool writeToConsole(int fd, std::string_view utf8) {
    if (fd != 1 && fd != 2) return false;
    HANDLE out = ::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output is left to the caller.
    if (out == INVALID_HANDLE_VALUE || !out || !::GetConsoleMode(out, &mode)) return false;
    const std::wstring text = widen(utf8);
    std::wstring_view left(text);
    while (!left.empty()) {
        DWORD written = 0;
        // One call may take only part of the text; a zero count must end the loop, or it would
        // spin.
        if (!::WriteConsoleW(out, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) || written == 0)
            break;  // nowhere left to report a console failure
        left.remove_prefix(written);
    }
    // True even after a failed write, since the caller would otherwise print again what already
    // came out.
    return true;
}

void setConsoleTitle(std::string_view utf8) { ::SetConsoleTitleW(widen(utf8).c_str()); }

#else

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stdoutSupportsColour() {
    static const bool supported = stdoutIsTerminal() && !termIsDumb();
    return supported;
}

bool writeToConsole(int, std::string_view) { return false; }

void setConsoleTitle(std::string_view) {}

#endif

}  // namespace tamrix::platform
