#pragma once
// Windows only: UTF-8 <-> UTF-16 at the system-call boundary, and system
// error codes turned into error values. The code is what callers compare;
// the text is the system's own (localised) wording, for people only.
#ifndef _WIN32
#error "Windows only"
#endif
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tamrix::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Win32 (or WinHTTP, from its own message table)
// error code, without the trailing full stop and line break; empty when the
// system has no text for it.
std::string windowsErrorText(unsigned long code);

// `what: <system text>` ("error N" when there is none) with the code in
// std::system_category().
Error windowsError(std::string_view what, unsigned long code);
// The same for GetLastError().
Error lastWindowsError(std::string_view what);

}  // namespace tamrix::platform
