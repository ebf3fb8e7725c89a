/*
 * Computes digests and random bytes with libcrypto's one-shot calls, keeping no state between them
 * and turning a failure into an Error.
 */
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/hex.hpp"
#include "platform/hashes.hpp"

namespace tamrix::platform {

Result<std::string> hexDigest(HashAlgorithm algorithm, std::string_view data) {
    const EVP_MD* md = algorithm == HashAlgorithm::Md5 ? EVP_md5() : EVP_sha256();
    // Room for EVP's longest digest; n receives the length written, so MD5's 16 bytes become 32
    // hex digits and SHA-256's 32 become 64.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return Error("the digest could not be computed");
    return lowerHex({reinterpret_cast<const char*>(out), n});
}

Result<std::string> secureRandomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return Error("no secure random bytes");
    return out;
}

}  // namespace tamrix::platform
