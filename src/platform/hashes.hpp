#pragma once
// Message digests and random bytes from the operating system's crypto
// library (OpenSSL's libcrypto on Linux, CNG on Windows): what the device
// password's digest authentication needs.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tamrix::platform {

enum class HashAlgorithm { Md5, Sha256 };

// The digest of data in lower-case hexadecimal.
Result<std::string> hexDigest(HashAlgorithm algorithm, std::string_view data);

// n bytes from the system's secure random source.
Result<std::string> secureRandomBytes(std::size_t n);

}  // namespace tamrix::platform
