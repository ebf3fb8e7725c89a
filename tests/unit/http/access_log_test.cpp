// The access-log line: its layout, colours, duration and address fields.
#include <regex>

#include <gtest/gtest.h>

#include "http/access_log.hpp"
#include "unit/http/line_capture.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::http {
namespace {

using namespace std::chrono_literals;

// Checks the shape alone, because the records are stamped with the current time.
const std::string kDate = R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d)";

// Leaves the raw query unset, so lines made from it end right after the quoted path. Tests that
// need another address, path or query overwrite the field.
AccessRecord record(unsigned status, std::chrono::nanoseconds latency, std::string_view method) {
    AccessRecord r;
    r.finished = std::chrono::system_clock::now();
    r.status = status;
    r.latency = latency;
    r.clientAddress = "127.0.0.1";
    r.method = method;
    r.path = "/p";
    return r;
}

// The text between the first "| " after the status and the next " | ".
std::string durationField(const std::string& line) {
    // The first " |" is the bar before the status; searching on from behind it finds the bar after
    // the status, and the last + 2 steps over that bar and its space.
    const auto start = line.find("| ", line.find(" |") + 2) + 2;
    return line.substr(start, line.find(" | ", start) - start);
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// "1.5µs" is six bytes but five characters, and the column width is meant in characters.
std::size_t codePoints(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The address is right-aligned in 15 characters and the method padded on the right. The query
// follows the path as received, with %20 left encoded, while the quote in the path is escaped. The
// pattern ends in a real line break inside the raw string, and regex_match must cover the whole
// text, so the line's own ending is checked too.
TEST(AccessLogTest, LineLayoutWithoutColours) {
    AccessRecord r = record(404, 1234567ns, "POST");
    r.clientAddress = "10.0.0.1";
    r.path = "/a b\"c";
    r.rawQuery = "x=1&y=%20";
    const std::string line = formatAccessLine(r, false);
    const std::regex expected(R"(\[TAMRIX\] )" + kDate +
                              R"( \| 404 \|    1\.234567ms \|        10\.0\.0\.1 \| POST     "/a b\\"c\?x=1&y=%20"
)");
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
}

// Below a minute the fraction is kept (59,500 ms is 59.5s); from a minute on it is dropped, not
// rounded: 65,999 ms gives 1m5s, and 60,500 ms gives 1m0s.
TEST(AccessLogTest, DurationIsRightAlignedInThirteenCharactersAndCutAfterAMinute) {
    const struct {
        std::chrono::nanoseconds latency;
        const char* text;
    } cases[] = {
        {0ns, "0s"},
        {750ns, "750ns"},
        {1500ns, "1.5µs"},
        {59500ms, "59.5s"},
        {60500ms, "1m0s"},
        {65999ms, "1m5s"},
        {7203s + 500ms, "2h0m3s"},
    };
    for (const auto& tc : cases) {
        const std::string field = durationField(formatAccessLine(record(200, tc.latency, "GET"), false));
        EXPECT_EQ(codePoints(field), 13u) << field;
        // Removes the padding of the alignment, leaving the bare duration to compare.
        EXPECT_EQ(field.substr(field.find_first_not_of(' ')), tc.text);
    }
}

// The two colours are chosen independently, the status one by its hundreds: 200 and 204 share one,
// as do 101 and 301 in this table. TRACE has no colour of its own and gets the plain reset
// sequence.
TEST(AccessLogTest, ColoursMarkStatusClassAndMethod) {
    const struct {
        unsigned status;
        const char* method;
        const char* statusColour;
        const char* methodColour;
    } cases[] = {
        {101, "GET", "\x1b[90;47m", "\x1b[97;44m"},     {200, "POST", "\x1b[97;42m", "\x1b[97;46m"},
        {301, "PUT", "\x1b[90;47m", "\x1b[90;43m"},     {404, "DELETE", "\x1b[90;43m", "\x1b[97;41m"},
        {500, "PATCH", "\x1b[97;41m", "\x1b[97;42m"},   {204, "HEAD", "\x1b[97;42m", "\x1b[97;45m"},
        {200, "OPTIONS", "\x1b[97;42m", "\x1b[90;47m"}, {200, "TRACE", "\x1b[97;42m", "\x1b[0m"},
    };
    for (const auto& tc : cases) {
        const std::string line = formatAccessLine(record(tc.status, 1ms, tc.method), true);
        std::string method = tc.method;
        // The method is padded to the length of "OPTIONS" inside the coloured part, so the colour
        // covers the full column whatever the method.
        method.resize(7, ' ');
        // The bars are part of the searched text, which proves that the colour is reset before the
        // next bar and does not run into the duration.
        EXPECT_NE(line.find(std::string("|") + tc.statusColour + " " + std::to_string(tc.status) + " \x1b[0m| "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(std::string(" |") + tc.methodColour + " " + method + " \x1b[0m \"/p\""), std::string::npos)
            << line;
    }
}

// Escaping keeps a path with a line break on one log line. Readable non-ASCII text stays as it is,
// whereas a byte that is not valid UTF-8 and the invisible zero-width space are written as
// escapes. The NUL case gives its length, 5, because a string built from the bare literal would
// stop before the NUL.
TEST(AccessLogTest, PathIsQuotedWithBackslashEscapes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/plain", R"("/plain")"},
        {"/tab\there\n", R"("/tab\there\n")"},
        {"/back\\slash\"", R"("/back\\slash\"")"},
        {"/Café", "\"/Café\""},
        {"/bad\xff", R"("/bad\xff")"},
        {"/zero\u200bwidth", R"("/zero\u200bwidth")"},
        {std::string("/nul\0", 5), R"("/nul\x00")"},
    };
    for (const auto& tc : cases) EXPECT_EQ(quoteText(tc.in), tc.out);
}

TEST(AccessLogTest, ClientAddressComesFromForwardingHeadersWhenAllEntriesAreAddresses) {
    const struct {
        const char* forwardedFor;
        const char* realIp;
        const char* expected;
    } cases[] = {
        {"", "", "127.0.0.1"},
        {"203.0.113.7, 10.0.0.1", "", "203.0.113.7"},
        {" 198.51.100.2 ", "", "198.51.100.2"},
        {"2001:db8::1", "", "2001:db8::1"},
        {"not-an-ip, 10.0.0.1", "192.0.2.9", "192.0.2.9"},
        {"", "192.0.2.9", "192.0.2.9"},
        {"bogus", "also bogus", "127.0.0.1"},
        // An IPv6 zone is no part of a client address (and its text is free).
        {"::%a\tb", "", "127.0.0.1"},
        {"fe80::1%eth0", "fe80::2%1", "127.0.0.1"},
    };
    for (const auto& tc : cases) EXPECT_EQ(clientAddressOf(tc.forwardedFor, tc.realIp, "127.0.0.1"), tc.expected);
}

TEST(AccessLogTest, ServerWritesOneLinePerRequestWithTheForwardedClient) {
    testing::LineCapture lines;
    auto router = std::make_shared<Router>();
    router->useAccessLog(lines.sink(), false);
    // The handler changes the path on purpose: the log must still show the path that was
    // requested.
    router->handle("GET", "/api/x", [](Context& c) { c.setPath("/rewritten"); });
    testing::RunningServer server(router);
    testing::fetch(server.port(), "GET", "/api/x?a=1");
    testing::fetch(server.port(), "GET", "/api/x", {{"X-Forwarded-For", "203.0.113.7"}});
    const auto got = lines.take();
    ASSERT_EQ(got.size(), 2u);
    // The real duration varies from run to run, so any number with any of these units is accepted.
    const std::string durationPattern = R"( *[0-9.]+(ns|µs|ms|s) )";
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\[TAMRIX\] )" + kDate + R"( \| 200 \|)" + durationPattern +
                                                    R"(\|       127\.0\.0\.1 \| GET      "/api/x\?a=1"
)")))
        << got[0];
    EXPECT_NE(got[1].find("|     203.0.113.7 | GET      \"/api/x\"\n"), std::string::npos) << got[1];
}

// A request turned down before it reaches a handler must still leave exactly one line, with its
// method and path. The third case sends no body at all: the declared length of 2,000,000 is enough
// for the refusal. The %41 case shows that the path is logged decoded here too.
TEST(AccessLogTest, RequestsRefusedForTheirSizeAreLoggedToo) {
    testing::LineCapture lines;
    auto router = std::make_shared<Router>();
    router->useAccessLog(lines.sink(), false);
    router->handle("POST", "/api/x", [](Context& c) { c.write(200, "text/plain", "x"); });
    testing::RunningServer server(router);
    const struct {
        std::string request;
        const char* logged;
    } cases[] = {
        {"GET /api/x?big=1 HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(70000, 'c') + "\r\n\r\n",
         "| GET      \"/api/x?big=1\"\n"},
        {"GET /api/%41 HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n",
         "| GET      \"/api/A\"\n"},
        {"POST /api/x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", "| POST     \"/api/x\"\n"},
        // A request line too long for the parser to read is taken from the
        // bytes received.
        {"GET /" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n", "| GET      \"/aaaa"},
    };
    for (const auto& tc : cases) {
        // A new connection for each case, so that no refused request can affect the next one.
        testing::HttpClient client(server.port());
        client.sendRaw(tc.request);
        const unsigned status = client.readResponse().result_int();
        // Either refusal is accepted here; what matters is that the logged status below equals the
        // one the client got.
        EXPECT_TRUE(status == 431 || status == 413) << status;
        // Empties the capture as well, which is why each round can expect a single line.
        const auto got = lines.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("| " + std::to_string(status) + " |"), std::string::npos) << got[0];
        EXPECT_NE(got[0].find(tc.logged), std::string::npos) << got[0];
    }
}

}  // namespace
}  // namespace tamrix::http
