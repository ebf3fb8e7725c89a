// Which Transfer-Encoding lists the server frames itself and how it refuses
// the others (the server's own cases are in server_limits_test.cpp).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/transfer_coding.hpp"

namespace tamrix::http {
namespace {

TEST(TransferCodingTest, RefusesEveryListButAFinalChunked) {
    struct Case {
        // {"gzip, chunked"} is one field with a list, {"gzip", "chunked"} is two fields; both must
        // give the same result.
        std::vector<std::string> fields;  // one Transfer-Encoding field each
        unsigned version;
        bool contentLength;
        // No value means the server accepts the framing; otherwise this is the status of the
        // refusal.
        std::optional<unsigned> refusal;
    };
    // Shows which status wins: "gzip, chunked" ends in chunked but needs a coding the server
    // lacks, so 501, while "gzip" with a Content-Length does not end in chunked and gets 400. Case
    // and surrounding blanks do not matter, but empty list elements and parameters are refused.
    const std::vector<Case> cases = {
        {{}, 11, false, std::nullopt},
        {{}, 11, true, std::nullopt},
        {{"chunked"}, 11, false, std::nullopt},
        {{"Chunked"}, 11, false, std::nullopt},
        {{" chunked\t"}, 11, false, std::nullopt},
        {{"xchunked"}, 11, false, 501},
        {{"xchunked"}, 11, true, 501},
        {{"chunked, xchunked"}, 11, false, 501},
        {{"gzip, chunked"}, 11, false, 501},
        {{"gzip", "chunked"}, 11, false, 501},
        {{"identity"}, 11, false, 400},
        {{"identity"}, 11, true, 400},
        {{"chunked, identity"}, 11, false, 400},
        {{"chunked", "identity"}, 11, false, 400},
        {{"gzip"}, 11, true, 400},
        {{"chunked, chunked"}, 11, false, 400},
        {{"chunked"}, 11, true, 400},
        {{"chunked"}, 10, false, 400},
        {{""}, 11, false, 400},
        {{"chunked,"}, 11, false, 400},
        {{",chunked"}, 11, false, 400},
        {{"chunked;q=1"}, 11, false, 400},
        {{"chun ked"}, 11, false, 400},
    };
    for (const Case& tc : cases) {
        std::string name;
        for (const auto& f : tc.fields) name += "[" + f + "]";
        SCOPED_TRACE(name + " HTTP/" + std::to_string(tc.version) + (tc.contentLength ? " +CL" : ""));
        bhttp::request_header<> header;
        header.version(tc.version);
        // insert() keeps earlier fields of the same name. With set(), {"gzip", "chunked"} would
        // shrink to "chunked" and be accepted instead of giving 501.
        for (const auto& f : tc.fields) header.insert(bhttp::field::transfer_encoding, f);
        if (tc.contentLength) header.set(bhttp::field::content_length, "0");
        EXPECT_EQ(transferCodingRefusal(header), tc.refusal);
    }
}

}  // namespace
}  // namespace tamrix::http
