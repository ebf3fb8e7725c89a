/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into Error values. Each
 * conversion calls the system twice, first to measure, then to fill a string of that size. System
 * messages are fetched as UTF-16, trimmed and narrowed before windowsError joins them to the
 * caller's context.
 */
#include "platform/windows_text.hpp"

#include <windows.h>

#include <system_error>

namespace tamrix::platform {

std::wstring widen(std::string_view text) {
    // The system call rejects a length of zero, so empty text returns early.
    if (text.empty()) return {};
    // With an explicit length no terminator is counted, so n is exactly the result's size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::string windowsErrorText(unsigned long code) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // WinHTTP's codes (12000-12188) live in its own message table.
    HMODULE source = nullptr;
    if (code >= 12000 && code <= 12188) {
        source = ::GetModuleHandleW(L"winhttp.dll");
        if (source) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    // The system allocates the message and stores its address here, hence the cast below;
    // LocalFree must release it. It stays null when no message is found, which gives an empty
    // text.
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? std::wstring_view(buffer, n) : std::wstring_view());
    if (buffer) ::LocalFree(buffer);
    // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return narrow(text);
}

Error windowsError(std::string_view what, unsigned long code) {
    std::string text = windowsErrorText(code);
    if (text.empty()) text = "error " + std::to_string(code);
    return Error(std::string(what) + ": " + text, std::error_code(static_cast<int>(code), std::system_category()));
}

// The code is read before windowsError runs, since the system calls made there could overwrite it.
Error lastWindowsError(std::string_view what) { return windowsError(what, ::GetLastError()); }

}  // namespace tamrix::platform
