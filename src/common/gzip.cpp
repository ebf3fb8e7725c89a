/*
 * Makes gzip members from text that was compressed in separate pieces. Deflater::part turns a text
 * into raw blocks with their own checksum and length; concat merges such pieces into a larger one,
 * and join adds the header, the final block and the trailer. Checksums are combined
 * arithmetically, so joining never needs the original text again.
 */
#include "common/gzip.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <zlib.h>

namespace tamrix::gzip {
namespace {

void appendLittleEndian32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

Deflater::Deflater(int level) : z_(new z_stream{}) {
    // Raw deflate (no zlib wrapper): the gzip frame is written by join().
    if (::deflateInit2(z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // The destructor does not run when a constructor throws, so the stream is freed here.
        delete z_;
        throw std::bad_alloc();
    }
}

Deflater::~Deflater() {
    ::deflateEnd(z_);
    delete z_;
}

DeflatePart Deflater::part(std::string_view text) {
    DeflatePart out;
    out.length = text.size();
    // An empty text becomes a part with no bytes and length 0, which concat and join skip.
    if (text.empty()) return out;
    ::deflateReset(z_);
    // zlib counts in 32 bits: it is fed at most 1 GB a step.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    // Sized for the first step only; the loop below doubles the buffer when a longer text needs
    // more.
    out.bytes.resize(::deflateBound(z_, static_cast<uLong>(std::min(text.size(), kStep))) + 64);
    std::size_t used = 0;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t fed = 0;
    while (fed < text.size()) {
        const std::size_t n = std::min(kStep, text.size() - fed);
        const auto* in = reinterpret_cast<const Bytef*>(text.data() + fed);
        crc = ::crc32(crc, in, static_cast<uInt>(n));
        z_->next_in = const_cast<Bytef*>(in);
        z_->avail_in = static_cast<uInt>(n);
        // Advanced before the flush mode is chosen, so that the last step sees fed equal to the
        // text's size.
        fed += n;
        // A sync flush ends the part at a byte boundary without a final
        // block, so that parts join one after another.
        const int flush = fed == text.size() ? Z_SYNC_FLUSH : Z_NO_FLUSH;
        do {
            // zlib may repeat the flush marker when a sync flush is continued with very little
            // output space, so each call gets at least 64 bytes.
            if (out.bytes.size() - used < 64) out.bytes.resize(out.bytes.size() * 2);
            z_->next_out = reinterpret_cast<Bytef*>(out.bytes.data() + used);
            z_->avail_out = static_cast<uInt>(std::min<std::size_t>(out.bytes.size() - used, kStep));
            const uInt room = z_->avail_out;
            const int rc = ::deflate(z_, flush);
            // Z_BUF_ERROR is no failure here: if the previous call filled the output exactly, the
            // next may find nothing left to do.
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
            used += room - z_->avail_out;
        } while (z_->avail_out == 0 || z_->avail_in != 0);
    }
    out.bytes.resize(used);
    out.crc = static_cast<std::uint32_t>(crc);
    return out;
}

DeflatePart concat(std::span<const DeflatePart* const> parts) {
    DeflatePart out;
    std::size_t size = 0;
    for (const DeflatePart* p : parts) size += p->bytes.size();
    out.bytes.reserve(size);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (const DeflatePart* p : parts) {
        if (p->length == 0) continue;
        out.bytes += p->bytes;
        // Derives the checksum of both texts in sequence from their two checksums and the second
        // one's length, so the order of the parts matters.
        crc = ::crc32_combine(crc, p->crc, static_cast<z_off_t>(p->length));
        out.length += p->length;
    }
    out.crc = static_cast<std::uint32_t>(crc);
    return out;
}

std::string join(std::span<const DeflatePart* const> parts) {
    // Ten header bytes, two for the final block and eight for the checksum and length.
    std::size_t size = 10 + 2 + 8;
    for (const DeflatePart* p : parts) size += p->bytes.size();
    std::string out;
    out.reserve(size);
    // ID1 ID2, deflate, no flags, no time, no extra flags, unknown system.
    out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t length = 0;
    for (const DeflatePart* p : parts) {
        if (p->length == 0) continue;
        out += p->bytes;
        crc = ::crc32_combine(crc, p->crc, static_cast<z_off_t>(p->length));
        length += p->length;
    }
    // The final block: empty, with fixed codes.
    out.append("\x03\x00", 2);
    appendLittleEndian32(out, static_cast<std::uint32_t>(crc));
    // The gzip length field counts modulo 2^32: a text of 4294967297 bytes is recorded as 1.
    appendLittleEndian32(out, static_cast<std::uint32_t>(length & 0xFFFFFFFFu));
    return out;
}

// An empty text still gives a complete member of 20 bytes, as join writes its frame regardless.
std::string compress(std::string_view text, int level) {
    Deflater deflater(level);
    const DeflatePart part = deflater.part(text);
    const DeflatePart* parts[] = {&part};
    return join(parts);
}

}  // namespace tamrix::gzip
