// The device report reaches a real HTTPS receiver on loopback, with the
// server certificate verified against a CA made for the test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "https_receiver.hpp"
#include "log/log.hpp"
#include "report/report.hpp"
#include "test_pki.hpp"
#include "closed_port.hpp"

namespace tamrix {
namespace {

using testing::HttpsReceiver;
using testing::TempFile;
using testing::ServerIdentity;
using testing::TestCa;

using testing::loopbackIdentity;
using testing::trustedCa;

// Only the path is kept, and the file is removed with caFile, so caFile must outlive every upload
// to this endpoint.
ReportEndpoint endpointAt(const std::string& url, const TempFile& caFile) {
    ReportEndpoint e;
    e.url = url;
    e.https.caFile = caFile.path();
    return e;
}

// A null JSON argument leaves that field unset, which the report shows as null; "{}" gives an
// empty object, which stays {}.
Device device(std::string id, const char* configJson, const char* statusJson) {
    Device d;
    d.Id = std::move(id);
    d.Model = "EX-100";
    if (configJson) d.TamrixSetting = json::share(json::Value::parse(configJson));
    if (statusJson) d.TamrixStatus = json::share(json::Value::parse(statusJson));
    return d;
}

// Collects the log lines written while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The sink holds this object's address, so the capture must stay where it was built until
        // its destructor takes the sink away.
        log::setSinkForTesting([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~LogCapture() { log::setSinkForTesting(nullptr); }
};

// Compares the received body byte for byte, including the newline at its end, with text written
// out by hand rather than produced by the encoder under test.
TEST(ReportUpload, ReceiverGetsExactBody) {
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::string email;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"empty inventory", {}, "ops@example.com", "[]\n"},
        {"escapes, key order at every depth, never-answered status",
         {device("a1b2c3", R"({"z":1,"name":"a<b","nested":{"b":2.5,"a":"x>y&z"},"list":[true,null,"\u2028"]})",
                 nullptr)},
         "ops@example.com",
         R"([{"id":"a1b2c3","email":"ops@example.com","data":{"config":{"list":[true,null,"\u2028"],)"
         R"("name":"a\u003cb","nested":{"a":"x\u003ey\u0026z","b":2.5},"z":1},"status":null}}])"
         "\n"},
        {"devices keep the given order, address sent as typed, an empty object stays {}",
         {device("ffff01", nullptr, R"({"sys":{"uptime":5321}})"), device("0000aa", R"({})", R"({"t":-1e-7})")},
         "not an address <x>",
         R"([{"id":"ffff01","email":"not an address \u003cx\u003e","data":{"config":null,"status":{"sys":{"uptime":5321}}}},)"
         R"({"id":"0000aa","email":"not an address \u003cx\u003e","data":{"config":{},"status":{"t":-1e-7}}}])"
         "\n"},
    };
    TempFile ca(trustedCa().certPem());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsReceiver receiver(loopbackIdentity());
        LogCapture log;
        // False means no error. The receiver records a request before answering it, so requests()
        // is complete once this returns.
        EXPECT_FALSE(httpPostDevices(c.devices, c.email, endpointAt(receiver.url("/api/debugs"), ca)));
        auto got = receiver.requests();
        // Fatal on a mismatch, because the lines below index got[0].
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "POST");
        EXPECT_EQ(got[0].target, "/api/debugs");
        EXPECT_EQ(got[0].contentType, "application/json");
        EXPECT_EQ(got[0].body, c.body);
        EXPECT_TRUE(log.lines.empty());
    }
}

// Separates delivery from approval: any final HTTP answer, even a 500, is a success, while
// connection, TLS and redirect trouble must come back as the matching failure kind.
TEST(ReportUpload, OutcomeByRemoteBehaviour) {
    // Carries the right loopback names but a signature from a CA outside the client's bundle. The
    // temporary CA may go at once, as the identity holds its own PEM strings.
    const ServerIdentity rogue = TestCa("Someone Else's CA").issue();
    // The opposite fault: signed by the trusted CA, but its only name does not match 127.0.0.1.
    const ServerIdentity otherHost = trustedCa().issue("DNS:support.tamrix.example");
    TempFile ca(trustedCa().certPem());
    testing::ClosedLoopbackPort closed;
    const std::vector<Device> devices = {device("a1", R"({"k":"v"})", R"({"s":1})")};
    const std::string expectedBody =
        R"([{"id":"a1","email":"me@x","data":{"config":{"k":"v"},"status":{"s":1}}}])" "\n";

    // Builds a responder with a fixed status. The arguments are captured by value because the
    // responder runs later, on the server thread; an empty location sends no Location header.
    auto answer = [](unsigned status, std::string location = "") -> HttpsReceiver::Responder {
        return [status, location](const auto&, auto& res) {
            res.result(status);
            if (!location.empty()) res.set(boost::beast::http::field::location, location);
            res.body() = "remote says " + std::to_string(status);
        };
    };
    struct Case {
        const char* name;
        const ServerIdentity* server;  // nullptr: nobody listens
        HttpsReceiver::Responder respond;
        const char* path;
        std::optional<platform::HttpsFailure> failure;  // nullopt: success
        // Counts redirected requests too: the loop case sees the first request plus 10 followed
        // redirects, 11 in all. A failed handshake gives 0, as nothing is read before it
        // completes.
        std::size_t requestsSeen;
    };
    const std::vector<Case> cases = {
        {"remote error status still counts as delivered", &loopbackIdentity(), answer(500), "/api/debugs", std::nullopt, 1},
        {"redirect followed with the body", &loopbackIdentity(),
         [&](const auto& req, auto& res) {
             // Only /old redirects; the second request, to /api/debugs, gets the default 200. A
             // 307 keeps the method and body, so both requests must carry the report.
             if (req.target() == "/old") answer(307, "/api/debugs")(req, res);
         },
         "/old", std::nullopt, 2},
        {"nobody listening", nullptr, nullptr, "/api/debugs", platform::HttpsFailure::connect, 0},
        {"certificate signed by another CA", &rogue, nullptr, "/api/debugs", platform::HttpsFailure::tls, 0},
        {"certificate for another host", &otherHost, nullptr, "/api/debugs", platform::HttpsFailure::tls,
         0},
        {"redirect loop stops after 10 redirects", &loopbackIdentity(), answer(307, "/api/debugs"), "/api/debugs",
         platform::HttpsFailure::redirect, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for the case without a server, whose URL keeps the closed port. Otherwise a
        // new receiver per case starts with no recorded requests.
        std::optional<HttpsReceiver> receiver;
        std::string url = "https://127.0.0.1:" + std::to_string(closed.port()) + c.path;
        if (c.server) url = receiver.emplace(*c.server, c.respond).url(c.path);
        LogCapture log;
        MaybeError err = httpPostDevices(devices, "me@x", endpointAt(url, ca));

        if (receiver) {
            auto got = receiver->requests();
            EXPECT_EQ(got.size(), c.requestsSeen);
            // Checks every hop, so a redirect that dropped or altered the body would fail here.
            for (const auto& r : got) EXPECT_EQ(r.body, expectedBody);
        }
        if (!c.failure) {
            EXPECT_FALSE(err) << err->message();
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        ASSERT_TRUE(err);
        EXPECT_TRUE(err->is(*c.failure)) << err->message();
        // `Post "<url>": <cause>`, the cause not empty
        const std::string prefix = "Post \"" + url + "\": ";
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(err->message().rfind(prefix, 0), 0u) << err->message();
        EXPECT_GT(err->message().size(), prefix.size());
        // One failed upload logs one line, even when it made 11 requests.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(" ERROR failed to post device report error="), std::string::npos)
            << log.lines[0];
    }
}

}  // namespace
}  // namespace tamrix
