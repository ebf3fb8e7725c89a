#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/hashes.hpp"

namespace tamrix::platform {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

Result<std::string> hexDigest(HashAlgorithm algorithm, std::string_view data) {
    const EVP_MD* md = algorithm == HashAlgorithm::Md5 ? EVP_md5() : EVP_sha256();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return Error("the digest could not be computed");
    return hex(out, n);
}

Result<std::string> secureRandomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return Error("no secure random bytes");
    return out;
}

}  // namespace tamrix::platform
