/*
 * Encrypts a secret through the Windows data-protection API before it reaches the disk, and
 * decrypts it on reading. The encrypted bytes are written to a sibling ending in .tmp, which is
 * then moved over the target. Both directions receive a buffer allocated by the system, copy it
 * into a string and release it with LocalFree.
 */
#include <fstream>
#include <iterator>
#include <system_error>

#include <windows.h>
#include <dpapi.h>

#include "platform/secret_file.hpp"

namespace tamrix::platform {
namespace {

Error lastError(const std::string& what) {
    const DWORD e = GetLastError();
    return Error(what + ": error " + std::to_string(e), std::error_code(static_cast<int>(e), std::system_category()));
}

}  // namespace

MaybeError writeSecretFile(const std::filesystem::path& path, const std::string& secret) {
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out{};
    // With UI forbidden the call fails instead of showing a prompt. No extra entropy is given, and
    // readSecretFile must pass the same or the data cannot be decrypted.
    if (!CryptProtectData(&in, L"tamrix device passwords", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return lastError("cannot protect the device passwords");
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    const std::filesystem::path tmp = path.wstring() + L".tmp";
    {
        // The enclosing block closes the stream before the move, since Windows refuses to rename a
        // file held open without delete sharing.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        if (!f.flush()) return Error("cannot write " + tmp.string());
    }
    // Without the replace flag the move would fail whenever an earlier secret exists.
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError("cannot replace " + path.string());
    return std::nullopt;
}

Result<std::optional<std::string>> readSecretFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return std::optional<std::string>();
        return Error("cannot open " + path.string());
    }
    const std::string blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return lastError("cannot read the device passwords back (another user or PC?)");
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // This buffer holds the plain secret, so it is wiped before being freed; the one in
    // writeSecretFile holds only encrypted bytes.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return std::optional<std::string>(std::move(secret));
}

}  // namespace tamrix::platform
