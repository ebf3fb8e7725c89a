/*
 * Computes digests and random bytes with CNG, opening and closing an algorithm provider within
 * each digest call, so that no handle outlives it; a negative NTSTATUS counts as failure.
 */
#include <windows.h>
#include <bcrypt.h>

#include "common/hex.hpp"
#include "platform/hashes.hpp"

namespace tamrix::platform {

Result<std::string> hexDigest(HashAlgorithm algorithm, std::string_view data) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, algorithm == HashAlgorithm::Md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM,
                                    nullptr, 0) < 0)
        return Error("the digest could not be computed");
    unsigned char out[32];
    // BCryptFinishHash wants exactly the algorithm's digest length, so MD5 passes 16 although the
    // buffer has 32.
    const ULONG n = algorithm == HashAlgorithm::Md5 ? 16 : 32;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each step runs only if the one before succeeded, and a failure falls through to the clean-up
    // instead of returning past it.
    bool ok = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    ok = ok && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0) >= 0;
    ok = ok && BCryptFinishHash(hash, out, n, 0) >= 0;
    // Still null if creation failed; the hash goes before the provider it was made from.
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(provider, 0);
    if (!ok) return Error("the digest could not be computed");
    return lowerHex({reinterpret_cast<const char*>(out), n});
}

Result<std::string> secureRandomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        return Error("no secure random bytes");
    return out;
}

}  // namespace tamrix::platform
