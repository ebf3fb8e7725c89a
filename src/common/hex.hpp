#pragma once
// Bytes as lower-case hexadecimal, two digits a byte: how digests and random
// tokens are written.
#include <string>
#include <string_view>

namespace tamrix {

std::string lowerHex(std::string_view bytes);

}  // namespace tamrix
