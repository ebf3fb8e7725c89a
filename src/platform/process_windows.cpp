// Detached child processes on Windows.
#include "platform/process.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace tamrix::platform {

namespace {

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
    auto notFound = [&] {
        return Error("exec: \"" + std::string(program) + "\": executable file not found in %PATH%",
                     std::make_error_code(std::errc::no_such_file_or_directory));
    };
    const std::wstring name = widen(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return notFound();
        return std::string(program);
    }
    // Only the directories of %PATH%: the default search would try the
    // working directory first, where a planted "cmd.exe" could sit beside
    // db.json. ".exe" is added when the name has no extension.
    const DWORD pathSize = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (pathSize == 0) return notFound();
    std::wstring path(pathSize, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), pathSize));
    wchar_t found[MAX_PATH];
    const DWORD n = ::SearchPathW(path.c_str(), name.c_str(), L".exe", MAX_PATH, found, nullptr);
    if (n == 0 || n >= MAX_PATH) return notFound();
    return narrow(std::wstring_view(found, n));
}

Result<std::int64_t> startDetached(const Command& command) {
    auto path = lookPath(command.program);
    if (!path) return path.error();

    NullDevice input(GENERIC_READ);
    NullDevice output(GENERIC_WRITE);
    if (input.handle == INVALID_HANDLE_VALUE || output.handle == INVALID_HANDLE_VALUE)
        return lastWindowsError("exec: opening the null device");

    // Only the two null-device handles are inherited, never the listening
    // socket or anything else this process holds.
    HANDLE inherited[] = {input.handle, output.handle};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string buffer(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return lastWindowsError("exec: \"" + command.program + "\"");
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof(inherited), nullptr, nullptr))
        return lastWindowsError("exec: \"" + command.program + "\"");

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
        return lastWindowsError("exec: \"" + command.program + "\"");
    // The child is never waited for; dropping the handles lets the system
    // release it when it ends.
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<std::int64_t>(info.dwProcessId);
}

}  // namespace tamrix::platform
