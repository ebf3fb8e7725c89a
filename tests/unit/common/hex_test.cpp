// Lower-case hexadecimal of bytes, and the digests written with it on this
// platform.
#include <gtest/gtest.h>

#include <string>

#include "common/hex.hpp"
#include "platform/hashes.hpp"

namespace tamrix {
namespace {

// Bytes from 0x80 up are negative where char is signed and would widen to something like ffffff80
// unless converted to unsigned first. Small values keep their leading zero, so 0x01 gives "01".
// The zero byte is built with a count because a "\0" literal would make an empty string.
TEST(LowerHex, TwoLowerCaseDigitsEveryByteHighBitsToo) {
    const struct {
        std::string bytes;
        std::string hex;
    } cases[] = {
        {"", ""},
        {std::string(1, '\0'), "00"},
        {"\x01\x0f\x10\x7f", "010f107f"},
        {"\x80\xab\xcd\xff", "80abcdff"},
        {"Az", "417a"},
    };
    for (const auto& c : cases) EXPECT_EQ(lowerHex(c.bytes), c.hex) << c.hex;
}

TEST(HexDigest, KnownDigestsInLowerCaseHex) {
    const struct {
        platform::HashAlgorithm algorithm;
        std::string data;
        std::string digest;
    } cases[] = {
        {platform::HashAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {platform::HashAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {platform::HashAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {platform::HashAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        const auto got = platform::hexDigest(c.algorithm, c.data);
        // The digest call can fail, so the result is checked before it is dereferenced. Empty data
        // is no failure: it has a digest of its own.
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.digest) << c.data;
    }
}

}  // namespace
}  // namespace tamrix
