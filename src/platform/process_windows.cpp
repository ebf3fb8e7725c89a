// Detached child processes on Windows.
#include "platform/process.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace tamrix::platform {

namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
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

Error lastError(std::string what) {
    auto code = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return Error(what + ": " + code.message(), code);
}

// An inheritable handle on the null device, closed when it goes out of scope.
struct NullDevice {
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit NullDevice(DWORD access) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        handle = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    }
    ~NullDevice() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;
};

}  // namespace

Result<std::string> lookPath(std::string_view program) {
    const std::wstring name = widen(program);
    wchar_t found[MAX_PATH];
    // The application's directory, the system directories and %PATH%; ".exe"
    // is added when the name has no extension.
    const DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, found, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return Error("exec: \"" + std::string(program) + "\": executable file not found in %PATH%",
                     std::make_error_code(std::errc::no_such_file_or_directory));
    return narrow(std::wstring_view(found, n));
}

Result<std::int64_t> startDetached(const Command& command) {
    auto path = lookPath(command.program);
    if (!path) return path.error();

    NullDevice input(GENERIC_READ);
    NullDevice output(GENERIC_WRITE);
    if (input.handle == INVALID_HANDLE_VALUE || output.handle == INVALID_HANDLE_VALUE)
        return lastError("exec: opening the null device");

    // Only the two null-device handles are inherited, never the listening
    // socket or anything else this process holds.
    HANDLE inherited[] = {input.handle, output.handle};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string buffer(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return lastError("exec: \"" + command.program + "\"");
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof(inherited), nullptr, nullptr))
        return lastError("exec: \"" + command.program + "\"");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.handle;
    startup.StartupInfo.hStdOutput = output.handle;
    startup.StartupInfo.hStdError = output.handle;
    startup.lpAttributeList = attributes;

    std::wstring application = widen(*path);
    std::wstring line = widen(windowsCommandLine(command));
    PROCESS_INFORMATION info{};
    // No console window of its own, and outside this console's process group
    // so that Ctrl+C here does not reach it.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &info))
        return lastError("exec: \"" + command.program + "\"");
    // The child is never waited for; dropping the handles lets the system
    // release it when it ends.
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<std::int64_t>(info.dwProcessId);
}

}  // namespace tamrix::platform
