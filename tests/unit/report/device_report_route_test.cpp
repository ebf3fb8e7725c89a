// POST /api/devices/report through the system's router and HTTP server on
// loopback, uploading to an HTTPS receiver that stands in for the remote side.
#include <gtest/gtest.h>

#include <string>
#include <vector>


#include "api/routes.hpp"
#include "closed_port.hpp"
#include "https_receiver.hpp"
#include "inventory/inventory.hpp"
#include "report/report.hpp"
#include "site/site.hpp"
#include "test_pki.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

using testing::HttpsReceiver;
using testing::TempFile;
using testing::TestCa;

// The API router of a site on a loopback listener, answering from its own
// thread.
class ApiServer {
public:
    explicit ApiServer(Site& site) : server_(StartHTTP(site)) {}

    // POSTs to target (path and query) with no body; returns status and body.
    std::pair<unsigned, std::string> post(const std::string& target) {
        const http::Response res = testing::fetch(server_.port(), "POST", target);
        return {res.result_int(), res.body()};
    }

private:
    testing::RunningServer server_;
};

TEST(DeviceReportRoute, AnswersByEmailAndUploadOutcome) {
    TestCa ca("Tamrix Test CA");
    TempFile caFile(ca.certPem());
    const testing::ServerIdentity identity = ca.issue();
    testing::ClosedLoopbackPort closed;
    const std::string deadUrl = "https://127.0.0.1:" + std::to_string(closed.port()) + "/api/debugs";

    Device d;
    d.Id = "a1b2c3";
    d.TamrixSetting = json::share(json::Value::parse(R"({"name":"a<b"})"));
    auto bodyFor = [](const std::string& email) {
        return R"([{"id":"a1b2c3","email":")" + email + R"(","data":{"config":{"name":"a\u003cb"},"status":null}}])" "\n";
    };

    struct Case {
        const char* name;
        std::string query;
        unsigned remoteStatus;  // 0: nobody listens
        unsigned status;
        std::string answer;     // exact, or the start of it for the 500 case
        std::vector<std::string> uploads;
    };
    const std::vector<Case> cases = {
        {"no query", "", 200, 400, R"({"code":400,"msg":"email is required"})", {}},
        {"empty email", "?email=", 200, 400, R"({"code":400,"msg":"email is required"})", {}},
        {"other key only", "?mail=x@y", 200, 400, R"({"code":400,"msg":"email is required"})", {}},
        {"decoded, first value counts", "?email=a%2Bb%40x.example&email=second", 200, 200,
         R"({"code":200,"msg":"ok"})", {bodyFor("a+b@x.example")}},
        {"plus is a space, not checked as an address", "?email=first+last", 200, 200,
         R"({"code":200,"msg":"ok"})", {bodyFor("first last")}},
        {"remote error status is still ok", "?email=me@x", 500, 200, R"({"code":200,"msg":"ok"})",
         {bodyFor("me@x")}},
        {"remote unreachable", "?email=me@x", 0, 500,
         R"({"code":500,"msg":"Post \")" + deadUrl + R"(\": )", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HttpsReceiver> receiver;
        ReportEndpoint endpoint{deadUrl, {caFile.path()}};
        if (c.remoteStatus) {
            receiver.emplace(identity, [s = c.remoteStatus](const auto&, auto& res) { res.result(s); });
            endpoint.url = receiver->url("/api/debugs");
        }
        // A site that scans nothing, with one device and this endpoint.
        Site::Options options;
        options.inventory.filePath = "/nonexistent/db.json";
        options.scan.addresses = [] { return AddressList{}; };
        options.report = endpoint;
        Site site(std::move(options));
        ASSERT_FALSE(site.inventory().DbDeviceUpsert(d));
        ApiServer server(site);

        auto [status, body] = server.post("/api/devices/report" + c.query);
        EXPECT_EQ(status, c.status);
        if (c.status == 500)
            EXPECT_EQ(body.rfind(c.answer, 0), 0u) << body;
        else
            EXPECT_EQ(body, c.answer);
        std::vector<std::string> uploads;
        if (receiver)
            for (const auto& r : receiver->requests()) uploads.push_back(r.body);
        EXPECT_EQ(uploads, c.uploads);
    }
}

}  // namespace
}  // namespace tamrix
