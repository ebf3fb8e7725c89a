#include "platform/process.hpp"

namespace tamrix::platform {

namespace {

// One argument as the Windows C runtime's command-line splitter reads it back.
void appendWindowsArg(std::string& out, std::string_view arg) {
    if (arg.empty()) {
        out += "\"\"";
        return;
    }
    if (arg.find_first_of(" \t\"") == std::string_view::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they precede a quote; then each one
        // must be doubled and the quote itself escaped.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: trailing backslashes must not escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string windowsCommandLine(const Command& command) {
    std::string line;
    appendWindowsArg(line, command.program);
    for (const auto& arg : command.args) {
        line += ' ';
        appendWindowsArg(line, arg);
    }
    return line;
}

}  // namespace tamrix::platform
