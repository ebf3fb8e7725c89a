// Client behaviours the report relies on beyond one plain POST: proxies from
// the environment, HTTPS only, no secrets in error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "closed_port.hpp"
#include "connect_proxy.hpp"
#include "https_receiver.hpp"
#include "platform/https_client.hpp"
#include "test_pki.hpp"

namespace tamrix {
namespace {

using platform::HttpsFailure;
using platform::httpsPost;
using testing::HttpsReceiver;
using testing::TempFile;
using testing::TestCa;

using testing::loopbackIdentity;
using testing::trustedCa;

// Sets the proxy variables for one case and restores them afterwards.
class ProxyEnvironment {
public:
    // Clears every listed variable before setting those of the case, so the settings of the
    // machine running the tests can't leak in.
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : kNames) {
            // A variable that was unset gets no entry, while one set to an empty text does, so the
            // destructor can tell the two apart.
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Unsets first and then puts back what was saved, so a variable that only the case had set is
    // gone afterwards.
    ~ProxyEnvironment() {
        for (const char* name : kNames) {
            ::unsetenv(name);
            if (auto it = saved_.find(name); it != saved_.end()) ::setenv(name, it->second.c_str(), 1);
        }
    }

private:
    // A variable used in a case must be listed here, or it would neither be cleared beforehand nor
    // removed afterwards.
    static constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                                             "ALL_PROXY", "all_proxy"};
    std::map<std::string, std::string> saved_;
};

TEST(HttpsClient, ProxyFromEnvironment) {
    TempFile ca(trustedCa().certPem());
    platform::HttpsOptions opts{ca.path()};
    testing::ConnectProxy proxy;
    // A request sent through this proxy fails, so success in a row that names it proves that it
    // was bypassed or overruled.
    testing::ClosedLoopbackPort deadProxy;
    const std::string deadProxyUrl = "http://127.0.0.1:" + std::to_string(deadProxy.port());

    // 127.0.0.1 written as an IPv4-mapped IPv6 address: still this machine,
    // but not one of the loopback names that always bypass the proxy.
    enum class Host { mapped, loopback };
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        Host host;
        bool viaProxy;
    };
    // In "upper case wins" only the upper-case variable names the working proxy, so the order of
    // preference decides whether the request succeeds.
    const std::vector<Case> cases = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, Host::mapped, true},
        {"https_proxy", {{"https_proxy", proxy.url()}}, Host::mapped, true},
        {"upper case wins", {{"HTTPS_PROXY", proxy.url()}, {"https_proxy", deadProxyUrl}}, Host::mapped, true},
        {"NO_PROXY names the host", {{"HTTPS_PROXY", deadProxyUrl}, {"NO_PROXY", "::ffff:127.0.0.1"}},
         Host::mapped, false},
        {"no_proxy names the host", {{"https_proxy", deadProxyUrl}, {"no_proxy", "::ffff:127.0.0.1"}},
         Host::mapped, false},
        {"loopback never proxied", {{"HTTPS_PROXY", deadProxyUrl}}, Host::loopback, false},
        {"ALL_PROXY is not ours", {{"ALL_PROXY", deadProxyUrl}}, Host::mapped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver for each row, so exactly one request is expected on it.
        HttpsReceiver receiver(loopbackIdentity());
        const std::string host = c.host == Host::mapped ? "[::ffff:127.0.0.1]" : "127.0.0.1";
        const std::string url = "https://" + host + ":" + std::to_string(receiver.port()) + "/api/debugs";
        // The proxy outlives the rows and its list keeps growing, so only the difference tells
        // whether this request went through it.
        const std::size_t tunnelsBefore = proxy.targets().size();
        // Set just for this pass of the loop; the destructor restores the environment even when an
        // ASSERT leaves the test early.
        ProxyEnvironment env(c.env);

        auto reply = httpsPost(url, "application/json", "[]\n", opts);
        ASSERT_TRUE(reply) << reply.error().message();
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(receiver.requests().size(), 1u);
        EXPECT_EQ(proxy.targets().size() - tunnelsBefore, c.viaProxy ? 1u : 0u);
    }
}

TEST(HttpsClient, RefusesPlainHttp) {
    TempFile ca(trustedCa().certPem());
    testing::ClosedLoopbackPort closed;
    // Answers with status 307, which asks the client to repeat the same POST at the new location,
    // here a plain HTTP one.
    HttpsReceiver receiver(loopbackIdentity(), [](const auto&, auto& res) {
        res.result(boost::beast::http::status::temporary_redirect);
        res.set(boost::beast::http::field::location, "http://127.0.0.1:1/api/debugs");
    });
    struct Case {
        const char* name;
        std::string url;
        HttpsFailure failure;
    };
    const std::vector<Case> cases = {
        {"plain endpoint", "http://127.0.0.1:" + std::to_string(closed.port()) + "/api/debugs",
         HttpsFailure::protocol},
        {"redirect to plain HTTP", receiver.url("/api/debugs"), HttpsFailure::redirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = httpsPost(c.url, "application/json", "[]\n", {ca.path()});
        ASSERT_FALSE(reply);
        // The kind of failure is checked and not just that there was one, so an ordinary
        // connection error doesn't pass for a refusal.
        EXPECT_TRUE(reply.error().is(c.failure)) << reply.error().message();
    }
    // Only the redirect row contacts this receiver, and only once.
    EXPECT_EQ(receiver.requests().size(), 1u);
}

// Three posts in a row must share one connection, so it has to outlive each call. The options are
// built anew every time, so reuse can't depend on passing the same object.
TEST(HttpsClient, IdleConnectionIsReused) {
    TempFile ca(trustedCa().certPem());
    HttpsReceiver receiver(loopbackIdentity());
    for (int i = 0; i < 3; ++i) {
        auto reply = httpsPost(receiver.url("/api/debugs"), "application/json", "[]\n", {ca.path()});
        ASSERT_TRUE(reply) << reply.error().message();
    }
    EXPECT_EQ(receiver.requests().size(), 3u);
    EXPECT_EQ(receiver.connections(), 1u);
}

TEST(HttpsClient, ErrorTextHidesThePassword) {
    // Nothing listens on this port, so the post is sure to fail and yield an error text to look
    // at.
    testing::ClosedLoopbackPort closed;
    const std::string hostPort = "127.0.0.1:" + std::to_string(closed.port());
    auto reply = httpsPost("https://ops:s3cret@" + hostPort + "/api/debugs", "application/json", "[]\n");
    ASSERT_FALSE(reply);
    // Searching backwards from position 0 is a test for the prefix: the user name stays readable,
    // the password becomes three asterisks.
    EXPECT_EQ(reply.error().message().rfind("Post \"https://ops:***@" + hostPort + "/api/debugs\": ", 0), 0u)
        << reply.error().message();
    // Covers the rest of the message as well, where the cause of the failure follows the URL.
    EXPECT_EQ(reply.error().message().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace tamrix
