#pragma once
// gzip bodies made of parts compressed apart: a part kept between answers
// (the devices' lines of the metrics page) is compressed once and joined
// with the parts made afresh into one gzip member.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

typedef struct z_stream_s z_stream;

namespace tamrix::gzip {

// Fast: parts are made while a client waits, and text compresses well even so.
inline constexpr int kLevel = 1;

// A piece of a gzip member: raw deflate blocks, ended at a byte boundary and
// not final, with the CRC-32 and length of the text they hold.
struct DeflatePart {
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
};

// Compresses parts one after another with one stream state (cheaper than a
// fresh one per part). Not for two threads at once.
class Deflater {
public:
    explicit Deflater(int level = kLevel);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    DeflatePart part(std::string_view text);

private:
    z_stream* z_;
};

// The parts as one, their texts one after another.
DeflatePart concat(std::span<const DeflatePart* const> parts);
// One gzip member holding the parts' texts one after another.
std::string join(std::span<const DeflatePart* const> parts);
// One gzip member holding `text`.
std::string compress(std::string_view text, int level = kLevel);

}  // namespace tamrix::gzip
