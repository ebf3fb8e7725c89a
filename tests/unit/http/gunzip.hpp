#pragma once
// What a client makes of a gzip body: zlib's own gzip reader, which also
// checks the CRC and the length. Fails the test when it is not exactly one
// whole member.
#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

namespace tamrix::testing {

inline std::string gunzip(const std::string& body) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    std::string out;
    char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "not a whole gzip member";
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the member";
    inflateEnd(&z);
    return out;
}

}  // namespace tamrix::testing
