// One JSON-RPC call through the real HTTP client against the simulator:
// what is sent, how replies decode into each kind of target, retries and
// their cost, and that attempts leave no socket or thread behind.
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <set>
#include <thread>

#include "proc_census.hpp"
#include "profiles.hpp"
#include "rpc/rpc.hpp"
#include "sim_fixture.hpp"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using testing::timed;

class RpcTransport : public testing::SimulatorTest {};

TEST_F(RpcTransport, RequestIsExactApartFromTheId) {
    const std::string addr = device("relay2pm");
    json::Value status = json::Value::object();
    ASSERT_FALSE(TamrixRpc(addr, "Tamrix.GetStatus", nullptr, &status));

    const auto requests = sim.requests(addr);
    ASSERT_EQ(requests.size(), 1u);
    std::smatch m;
    const std::regex shape(R"(\{"jsonrpc":"2\.0","id":([0-9]+),"src":"kern","method":"Tamrix\.GetStatus"\})");
    ASSERT_TRUE(std::regex_match(requests[0].body, m, shape)) << requests[0].body;
    const unsigned long long id = std::stoull(m[1]);
    EXPECT_GT(id, 0u);
    EXPECT_LE(id, static_cast<unsigned long long>(LLONG_MAX));
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].host, addr + ":80");
}

TEST_F(RpcTransport, EveryAttemptCarriesAFreshId) {
    const std::string addr = device("http-404");
    EXPECT_TRUE(TamrixRpc(addr, "Tamrix.GetStatus", nullptr, std::monostate{}));
    const auto requests = sim.requests(addr);
    ASSERT_EQ(requests.size(), 4u);
    std::set<std::string> ids;
    const std::regex idField(R"("id":([0-9]+),)");
    for (const auto& r : requests) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.body, m, idField)) << r.body;
        ids.insert(m[1]);
    }
    EXPECT_EQ(ids.size(), 4u);
}

// Which attempt finally works: a call makes at most four.
TEST_F(RpcTransport, RetriesUpToFourAttempts) {
    struct Case {
        const char* setup;
        bool succeeds;
        std::size_t requests;
    } cases[] = {
        {"normal", true, 1},
        {"drop+normal", true, 2},
        {"http-404+non-json+empty+normal", true, 4},
        {"http-404+http-404+http-404+http-404+normal", false, 4},
    };
    for (const auto& c : cases) {
        const std::string addr = device(c.setup);
        json::Value status = json::Value::object();
        const MaybeError err = TamrixRpc(addr, "Tamrix.GetStatus", nullptr, &status);
        EXPECT_EQ(!err, c.succeeds) << c.setup << ": " << (err ? err->message() : "ok");
        EXPECT_EQ(requestsTo(addr), c.requests) << c.setup;
        EXPECT_EQ(status.contains("sys"), c.succeeds) << c.setup;
    }
}

// Each failing kind of reply: its error text (the transport's part after
// the prefix is ours to word) and the cost of four attempts and pauses.
TEST_F(RpcTransport, FailedCallsTable) {
    struct Case {
        const char* setup;
        const char* method;
        std::string wantPrefix;
        bool exact;
    } cases[] = {
        {"http-401", "Tamrix.GetStatus", "device returned non-200 status: 401", true},
        {"http-404", "Tamrix.GetDeviceInfo", "device returned non-200 status: 404", true},
        {"info-only", "Tamrix.GetConfig", "device returned non-200 status: 401", true},
        {"non-json", "Tamrix.GetDeviceInfo", "error decoding response from device: ", false},
        {"empty", "Tamrix.GetStatus", "error decoding response from device: ", false},
        {"wrong-types", "Tamrix.GetStatus", "error decoding response from device: json: cannot unmarshal string into field \"id\"", false},
        {"drop", "Tamrix.GetConfig", "error making request to device: Post \"http://ADDR:80/rpc\": ", false},
    };
    for (auto& c : cases) {
        const std::string addr = device(c.setup);
        const auto at = c.wantPrefix.find("ADDR");
        if (at != std::string::npos) c.wantPrefix.replace(at, 4, addr);
        json::Value target = json::Value::object();
        MaybeError err;
        const auto took = timed([&] { err = TamrixRpc(addr, c.method, nullptr, &target); });
        ASSERT_TRUE(err) << c.setup;
        if (c.exact) {
            EXPECT_EQ(err->message(), c.wantPrefix) << c.setup;
        } else {
            EXPECT_TRUE(err->message().starts_with(c.wantPrefix)) << c.setup << ": " << err->message();
        }
        EXPECT_EQ(requestsTo(addr), 4u) << c.setup;
        EXPECT_GE(took, 4 * kRpcRetryPause) << c.setup;  // a pause after every failure
        if (!std::string_view(c.setup).starts_with("wrong-types")) {
            EXPECT_EQ(target, json::Value::object()) << c.setup;
        }
    }
}

TEST_F(RpcTransport, RefusedConnectionKeepsItsCode) {
    auto addr = devsim::Simulator::freeLoopbackAddress();
    ASSERT_TRUE(addr) << addr.error().message();
    const MaybeError err = TamrixRpc(*addr, "Tamrix.GetStatus", nullptr, std::monostate{});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->message().starts_with("error making request to device: Post \"http://" + *addr + ":80/rpc\": "))
        << err->message();
    EXPECT_EQ(err->code(), std::errc::connection_refused) << err->code().message();
}

// A device that accepts but never answers, and one that answers too late:
// each attempt ends at its deadline, so the call costs about
// 4 x 800 ms + 4 x 40 ms. Afterwards no socket, thread or connection is
// left over, on either side.
TEST_F(RpcTransport, UnansweredAttemptsEndAtTheDeadlineAndLeaveNothing) {
    for (const char* setup : {"hang", "slow"}) {
        const std::string addr = device(setup);
        const testing::ClientSocketCensus clientSockets({addr});
        const std::size_t threadsBefore = testing::threadCount();

        MaybeError err;
        json::Value target = json::Value::object();
        const auto took = timed([&] { err = TamrixRpc(addr, "Tamrix.GetStatus", nullptr, &target); });
        ASSERT_TRUE(err) << setup;
        EXPECT_EQ(err->message(),
                  "error making request to device: Post \"http://" + addr + ":80/rpc\": context deadline exceeded")
            << setup;
        EXPECT_EQ(err->code(), std::errc::timed_out) << setup;
        EXPECT_EQ(requestsTo(addr), 4u) << setup;
        EXPECT_GE(took, 4 * kRpcAttemptDeadline) << setup;

        // The simulator notices each close when it next reads or writes.
        const auto giveUp = std::chrono::steady_clock::now() + 3s;
        while (sim.openConnections() > 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(sim.openConnections(), 0) << setup;
        // What the client holds, not the whole process's descriptor count: a
        // sanitizer's or the simulator's own files come and go meanwhile.
        while (clientSockets.count() > 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(clientSockets.count(), 0u) << setup;
        EXPECT_EQ(testing::threadCount(), threadsBefore) << setup;
    }
}

TEST_F(RpcTransport, RepliesInAnyWireFormDecodeAlike) {
    // Chunked, with stray bytes after the JSON value, and plain.
    for (const char* setup : {"meter3", "meter3+chunked", "meter3+trailing"}) {
        const std::string addr = device(setup);
        json::Value config = json::Value::object();
        ASSERT_FALSE(TamrixRpc(addr, "Tamrix.GetConfig", nullptr, &config)) << setup;
        EXPECT_EQ(requestsTo(addr), 1u) << setup;
        // What the device sent, numbers as doubles.
        EXPECT_EQ(config, *json::share(devsim::DeviceModel("meter3", addr).config())) << setup;
    }
}

TEST_F(RpcTransport, ObjectTargetGetsMembersAddedAsDoubles) {
    const std::string addr = device("relay2pm");
    json::Value target = json::Value::parse(R"({"kept": "as is", "sys": "replaced"})");
    ASSERT_FALSE(TamrixRpc(addr, "Tamrix.GetStatus", nullptr, &target));
    EXPECT_EQ(target["kept"], "as is");
    EXPECT_TRUE(target["sys"].is_object());
    EXPECT_TRUE(target["switch:0"]["id"].is_number_float());
    EXPECT_TRUE(target["sys"]["ram_size"].is_number_float());
}

// A JSON-RPC error reply, or a reply without result, is a success that
// leaves the target as the caller prepared it.
TEST_F(RpcTransport, ReplyWithoutResultLeavesTargetAsItWas) {
    for (const char* setup : {"rpc-error", "not-a-device"}) {
        const std::string addr = device(setup);
        json::Value object = json::Value::object();
        EXPECT_FALSE(TamrixRpc(addr, "Tamrix.GetStatus", nullptr, &object)) << setup;
        EXPECT_EQ(object, json::Value::object()) << setup;

        int decoderCalls = 0;
        const RecordDecoder decoder = [&](const json::Value&) -> MaybeError {
            ++decoderCalls;
            return std::nullopt;
        };
        EXPECT_FALSE(TamrixRpc(addr, "Tamrix.GetDeviceInfo", nullptr, decoder)) << setup;
        EXPECT_EQ(decoderCalls, 0) << setup;
        EXPECT_EQ(requestsTo(addr), 2u) << setup;
    }
}

// With no target only the status line counts: a 200 whose body is no JSON
// at all still succeeds.
TEST_F(RpcTransport, NoTargetIgnoresTheBody) {
    for (const char* setup : {"non-json", "empty", "wrong-types"}) {
        const std::string addr = device(setup);
        EXPECT_FALSE(TamrixRpc(addr, "Tamrix.GetStatus", nullptr, std::monostate{})) << setup;
        EXPECT_EQ(requestsTo(addr), 1u) << setup;
    }
}

TEST_F(RpcTransport, RefusedTargetsSendNothing) {
    const std::string addr = device("relay2pm");
    json::Value array = json::Value::array();
    const ResultTarget targets[] = {static_cast<json::Value*>(nullptr), &array, RecordDecoder{}};
    for (const auto& target : targets) {
        const MaybeError err = TamrixRpc(addr, "Tamrix.GetStatus", nullptr, target);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), "resultPtr must be a pointer or be nil");
    }
    EXPECT_EQ(sim.connectionsAccepted(addr), 0u);
}

// The host goes into the URL and the Host header verbatim; anything that
// could bend either is refused before any connection.
TEST_F(RpcTransport, UnusableHostIsRefusedBeforeSending) {
    for (const char* host : {"", "10.0.0.1/x", "a b", "127.0.0.1\r\nX-Injected: 1", "user@127.0.0.1", "127.0.0.1:81"}) {
        const MaybeError err = TamrixRpc(host, "Tamrix.GetStatus", nullptr, std::monostate{});
        ASSERT_TRUE(err) << host;
        EXPECT_TRUE(err->message().starts_with("error creating request: ")) << err->message();
    }
}

}  // namespace
}  // namespace tamrix
