#include "platform/folder_lock.hpp"

#include <string>

#include <windows.h>

#include "platform/windows_text.hpp"

namespace tamrix::platform {

namespace {
// The locked byte lies far beyond the text, so that a second copy can still
// read the text while the lock is held (a locked range cannot be read).
constexpr DWORD kLockOffsetHigh = 0x40000000;
}  // namespace

struct FolderLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);  // the lock goes with the handle
    }
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::~FolderLock() = default;

FolderLock::Outcome FolderLock::acquire(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFolderLockName;
    auto handle = std::make_unique<Handle>();
    // OPEN_ALWAYS never truncates: a second copy leaves the holder's text.
    handle->file = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle->file = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) return lastWindowsError("open " + file.string());
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) return readHolder(folder);
        return lastWindowsError("lock " + file.string());
    }
    return std::unique_ptr<FolderLock>(new FolderLock(std::move(handle)));
}

MaybeError FolderLock::publish(std::string_view address) {
    const std::string text = folderLockText(std::to_string(::GetCurrentProcessId()), address);
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle_->file, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_->file))
        return lastWindowsError("truncate the folder lock");
    DWORD written = 0;
    if (!::WriteFile(handle_->file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        return lastWindowsError("write the folder lock");
    return std::nullopt;
}

}  // namespace tamrix::platform
