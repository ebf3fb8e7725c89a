// gzip for the large answers: which Accept-Encoding values take it, and that
// a body joined from parts compressed apart reads back as the texts joined.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/gzip.hpp"
#include "http/content_coding.hpp"
#include "unit/http/gunzip.hpp"

namespace tamrix::http {
namespace {

using testing::gunzip;

// Checks the two halves of answer compression without a server: the decision from the header and
// the bytes produced. The first test sets each Accept-Encoding value on a bare request and asks
// acceptsGzip. The second compresses texts apart, joins the parts and reads them back through
// gunzip, which itself fails the test on a broken or trailing member.
TEST(ContentCoding, AcceptEncodingTakesGzipAsTheTableSays) {
    // A named gzip entry outweighs the wildcard, so "*, gzip;q=0" is false; a weight out of range
    // or not a number counts as a refusal.
    const struct {
        const char* header;  // nullptr: none
        bool gzip;
    } cases[] = {
        {nullptr, false},
        {"gzip", true},
        {"GZIP", true},
        {"x-gzip", true},
        {"gzip, deflate, br", true},
        {"deflate, br", false},
        {"br;q=1.0, gzip;q=0.8", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=0.001", true},
        {"*", true},
        {"*;q=0", false},
        {"*, gzip;q=0", false},
        {"identity", false},
        {"gzip;q=2", false},
        {"gzip;q=x", false},
        {" gzip ", true},
        {"gzipx", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.header ? tc.header : "(none)");
        Request req{bhttp::verb::get, "/metrics", 11};
        if (tc.header) req.set(bhttp::field::accept_encoding, tc.header);
        EXPECT_EQ(acceptsGzip(req), tc.gzip);
    }
}

TEST(ContentCoding, PartsCompressedApartReadBackAsTheirTextsJoined) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "tamrix_device_up{device_id=\"d" + std::to_string(i) + "\"} 1\n";
    // The empty text and the lone NUL byte are the edge cases; big is about 7.9 MB.
    const std::vector<std::string> texts = {"# HELP a\n", "", big, std::string(1, '\0'), "tail\n"};
    gzip::Deflater deflater;
    std::vector<gzip::DeflatePart> parts;
    for (const auto& t : texts) parts.push_back(deflater.part(t));
    std::vector<const gzip::DeflatePart*> pointers;
    std::string joined;
    // Addresses are taken only once parts has stopped growing: a later push_back could move the
    // elements and leave the pointers dangling.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        pointers.push_back(&parts[i]);
        joined += texts[i];
    }
    EXPECT_EQ(gunzip(gzip::join(pointers)), joined);
    const gzip::DeflatePart all = gzip::concat(pointers);
    const gzip::DeflatePart* one[] = {&all};
    EXPECT_EQ(gunzip(gzip::join(one)), joined);
    EXPECT_EQ(gunzip(gzip::compress("")), "");
    EXPECT_EQ(gunzip(gzip::compress(big)), big);
    EXPECT_LT(gzip::compress(big).size(), big.size() / 5);
}

}  // namespace
}  // namespace tamrix::http
