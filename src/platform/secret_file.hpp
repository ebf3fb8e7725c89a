#pragma once
// A small file of secrets (the device passwords) kept so that a copy of it
// is of no use elsewhere: on Windows its bytes are protected with the user's
// data-protection key (so only this user on this PC can read them back); on
// Linux the file can only be read by the user (mode 0600). One code path
// above this layer for both.
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tamrix::platform {

// Writes `secret` to path (through a temporary file renamed over it, made
// readable by the user only). The bytes are protected first where the
// system offers it.
MaybeError writeSecretFile(const std::filesystem::path& path, const std::string& secret);

// The secret written there; none when there is no such file.
Result<std::optional<std::string>> readSecretFile(const std::filesystem::path& path);

}  // namespace tamrix::platform
