// Delivery to real receivers on loopback: the webhook's payload and its
// paired recovery, ntfy's headers, https with a test certificate, retries
// after a 500 (also across a restart), a receiver that hangs, the test
// message's exact outcome and where secrets never go.
#include <gtest/gtest.h>

#include "alerts/outbox.hpp"
#include "alerts_rig.hpp"
#include "json/json.hpp"
#include "receiver.hpp"
#include "unit/discovery/log_capture.hpp"
#include "unit/report/https_receiver.hpp"
#include "unit/report/test_pki.hpp"

namespace tamrix::alerts {
namespace {

using json::Value;
using namespace testing;
using settings::ChannelType;

// Both values are set on channels as credentials and then searched for in the places they must not
// reach, so they have to be distinctive enough not to turn up in other text by chance.
constexpr std::string_view kToken = "tk_secret_ntfy_token";
constexpr std::string_view kHeaderValue = "Basic c2VjcmV0OmhlYWRlcg==";

// dev1 answers at kT0, two more devices keep answering; dev1 is decided
// offline 151 s later and its outage has lasted 300 s at the evaluation.
void takeDev1Down(AlertsRig& rig) {
    // All three devices start from the same last answer, so what happens to dev1 later comes from
    // its silence alone.
    for (const char* id : {"dev1", "dev2", "dev3"}) rig.answered(id, kT0);
    rig.decide(kT0 + 60 * kSec);
    rig.answered("dev2", kT0 + 150 * kSec);
    rig.answered("dev3", kT0 + 150 * kSec);
    // At this decision dev2 and dev3 answered 1 s ago and dev1 151 s ago. The helper stops short
    // of evaluating: the caller picks that time, and notices come from evaluateAt.
    rig.decide(kT0 + 151 * kSec);
}
void bringDev1Back(AlertsRig& rig, Millis at) {
    rig.answered("dev1", at);
    rig.answered("dev2", at);
    rig.answered("dev3", at);
    // Answer and decision share the time `at`, which the recovery then carries as its end. As in
    // takeDev1Down, the evaluation is left to the caller.
    rig.decide(at);
}

// Retries an hour apart, so that only the test's clock brings the next one.
void retryHourly(EngineOptions& o) { o.retryDelays = {std::chrono::hours(1)}; }

// On a rig retrying hourly, dev1's outage sent to `hook`: its first attempt
// answered and in the deliveries' log.
void firstAttemptOfDev1Outage(AlertsRig& rig, Receiver& hook) {
    // The engine takes its options when it is built, so the rig is reopened before the outage
    // begins.
    rig.reopen(retryHourly);
    rig.addChannel(channel("hook", ChannelType::Webhook, hook.url()));
    takeDev1Down(rig);
    rig.evaluateAt(kT0 + 300 * kSec);
    // A fatal assertion in a helper leaves the helper but not the test, which is why callers wrap
    // this call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(hook.waitFor(1).size(), 1u);
    // The receiver has the request a little before the engine logs the outcome, so the log needs a
    // wait of its own.
    ASSERT_TRUE(eventually([&] { return rig.engine->deliveries().size() == 1; }));
}

// Follows one outage from firing to resolved on a single webhook and checks that the two messages
// can be matched. The receiver is declared before the rig, here and in the tests below, so the
// engine is gone before the server it posts to stops.
TEST(AlertDelivery, WebhookGetsTheAlertmanagerShapeAndThePairedRecovery) {
    Receiver hook;
    AlertsRig rig;
    auto c = channel("hook", ChannelType::Webhook, hook.url());
    c.headers = {{"X-Auth", std::string(kHeaderValue)}};
    rig.addChannel(c);
    rig.edit([](settings::Settings& s) { s.site.name = "Head office"; });
    takeDev1Down(rig);
    // The outage counts from the last answer at kT0, not from the decision: 299 s gives no notice
    // and 300 s does. Counted from the decision at 151 s, it would be just 149 s long at the
    // second evaluation.
    EXPECT_TRUE(rig.evaluateAt(kT0 + 299 * kSec).notices.empty());
    ASSERT_EQ(rig.evaluateAt(kT0 + 300 * kSec).notices.size(), 1u);
    auto got = hook.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    // Receiver stores header names in lower case, so they are looked up that way whatever case was
    // sent.
    EXPECT_EQ(got[0].headers["content-type"], "application/json");
    EXPECT_EQ(got[0].headers["x-auth"], kHeaderValue);
    const Value down = Value::parse(got[0].body);
    EXPECT_EQ(down["version"], "4");
    EXPECT_EQ(down["status"], "firing");
    EXPECT_EQ(down["receiver"], "Channel hook");
    EXPECT_EQ(down["groupKey"], "{}:{site=\"Head office\"}");
    ASSERT_EQ(down["alerts"].size(), 1u);
    // This refers into the parsed `down`, not into `got`, so it stays valid when `got` is replaced
    // for the recovery below.
    const Value& a = down["alerts"][0];
    EXPECT_EQ(a["status"], "firing");
    // The rig sets no device name, and the label shows the model instead. The address comes from
    // the rig's formula: "dev1" has 4 characters and '1' is 49, so 4 + 49 % 50 = 53.
    EXPECT_EQ(a["labels"], Value::parse(R"({"alertname":"TamrixDeviceOffline","severity":"critical","site":"Head office",
        "device_id":"dev1","name":"relay2pm","model":"relay2pm","address":"10.0.0.53"})"));
    // With a single alert in the message, the common labels are simply that alert's labels.
    EXPECT_EQ(down["commonLabels"], a["labels"]);
    EXPECT_EQ(a["annotations"]["summary"], "relay2pm is offline");
    EXPECT_EQ(a["startsAt"], history::formatUtc(kT0));  // the last answer
    // The zero time is how this payload format marks an alert that has not ended.
    EXPECT_EQ(a["endsAt"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(a["generatorURL"], "http://127.0.0.1:8081/devices/dev1");
    EXPECT_EQ(a["fingerprint"].get<std::string>().size(), 16u);

    bringDev1Back(rig, kT0 + 400 * kSec);
    ASSERT_EQ(rig.evaluateAt(kT0 + 401 * kSec).notices.size(), 1u);
    // The receiver's list is cumulative, so this waits for two requests in total and the recovery
    // is got[1].
    got = hook.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    const Value up = Value::parse(got[1].body);
    EXPECT_EQ(up["status"], "resolved");
    EXPECT_EQ(up["alerts"][0]["status"], "resolved");
    // Fingerprint and start time are what tie the recovery to its alert; both must come through
    // unchanged.
    EXPECT_EQ(up["alerts"][0]["fingerprint"], a["fingerprint"]);
    EXPECT_EQ(up["alerts"][0]["startsAt"], a["startsAt"]);
    // The end is the time dev1 answered, 400 s, not the evaluation at 401 s.
    EXPECT_EQ(up["alerts"][0]["endsAt"], history::formatUtc(kT0 + 400 * kSec));
    EXPECT_EQ(up["alerts"][0]["annotations"]["summary"], "relay2pm is back online");
    // Nothing more: one message each.
    rig.evaluateAt(kT0 + 900 * kSec);
    EXPECT_EQ(hook.received().size(), 2u);

    ASSERT_TRUE(eventually([&] { return rig.engine->deliveries().size() == 2; }));
    const auto log = rig.engine->deliveries();
    EXPECT_EQ(log[0].outcome, "delivered");
    EXPECT_EQ(log[0].status, 200);
    const auto status = rig.engine->channelStatus("hook");
    EXPECT_TRUE(status.lastDeliveryAt);
    EXPECT_FALSE(status.lastErrorAt);
}

// Sends an outage and its recovery through ntfy, where the details travel as headers and the body
// is plain text.
TEST(AlertDelivery, NtfyGetsTitlePriorityTagsClickAndItsToken) {
    Receiver topic("/tamrix");
    AlertsRig rig;
    auto c = channel("phone", ChannelType::Ntfy, topic.url());
    c.secret = std::string(kToken);
    // Two different priorities, so that a mix-up between the down and up settings would show.
    c.priorityDown = 5;
    c.priorityUp = 1;
    rig.addChannel(c);
    takeDev1Down(rig);
    rig.evaluateAt(kT0 + 300 * kSec);
    bringDev1Back(rig, kT0 + 400 * kSec);
    rig.evaluateAt(kT0 + 401 * kSec);
    const auto got = topic.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    struct Expect {
        std::string title, priority, tags, bodyStart;
    };
    // No site name is set in this test, so the titles carry the rig's default, "Test site".
    const Expect expected[] = {{"Test site: relay2pm", "5", "red_circle", "relay2pm is offline\nNo answer since"},
                               {"Test site: relay2pm", "1", "green_circle", "relay2pm is back online\nOffline for"}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A copy, because `got` is const and the map's operator[] needs a map it may change.
        auto h = got[i].headers;
        EXPECT_EQ(h["title"], expected[i].title);
        EXPECT_EQ(h["priority"], expected[i].priority);
        EXPECT_EQ(h["tags"], expected[i].tags);
        EXPECT_EQ(h["click"], "http://127.0.0.1:8081/devices/dev1");
        EXPECT_EQ(h["authorization"], "Bearer " + std::string(kToken));
        // rfind from position 0 equals 0 just when the body begins with this text; what follows it
        // is left unchecked.
        EXPECT_EQ(got[i].body.rfind(expected[i].bodyStart, 0), 0u) << got[i].body;
    }
}

TEST(AlertDelivery, HttpsReceiverWithATestCertificate) {
    // Declared before the receiver, whose handler refers to both, so they outlive it. The mutex
    // guards the list between the handler and the test body.
    std::mutex mu;
    std::vector<std::string> bodies;
    tamrix::testing::HttpsReceiver receiver(tamrix::testing::loopbackIdentity(),
                                            [&](const auto& req, auto& res) {
                                                std::lock_guard lock(mu);
                                                bodies.push_back(req.body());
                                                // A 202 rather than a 200 shows that success is not
                                                // tied to one status code.
                                                res.result(202);
                                                res.body() = "accepted";
                                            });
    tamrix::testing::TempFile ca(tamrix::testing::trustedCa().certPem());
    AlertsRig rig;
    // The engine is given the test authority's certificate file, and `ca` is declared before the
    // rig so that it outlives it.
    rig.reopen([&](EngineOptions& o) { o.caFile = ca.path(); });
    rig.addChannel(channel("tls", ChannelType::Webhook, receiver.url("/hook")));
    // Shared because std::function must be copyable and a promise can only be moved. The
    // callback's copy also keeps the promise alive.
    auto outcome = std::make_shared<std::promise<TestOutcome>>();
    rig.engine->sendTest("tls", [outcome](TestOutcome o) { outcome->set_value(o); });
    const TestOutcome o = outcome->get_future().get();
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.status, 202);
    EXPECT_EQ(o.body, "accepted");
    std::lock_guard lock(mu);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(Value::parse(bodies[0])["alerts"][0]["labels"]["alertname"], "TamrixTest");
}

TEST(AlertDelivery, SendTestShowsTheExactOutcome) {
    Receiver hook;
    AlertsRig rig;
    rig.addChannel(channel("hook", ChannelType::Webhook, hook.url()));
    rig.addChannel(channel("dead", ChannelType::Webhook, "http://127.0.0.1:1/hook"));
    struct Case {
        std::string channel;
        std::vector<std::pair<int, std::string>> script;
        bool ok;
        int status;
        std::string body;
        std::string errorPart;
    };
    const Case cases[] = {
        {"hook", {{200, "fine"}}, true, 200, "fine", ""},
        {"hook", {{500, std::string(300, 'e')}}, false, 500, std::string(200, 'e'), "HTTP 500"},
        {"dead", {}, false, 0, "", "127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel + " " + std::to_string(c.status));
        // script() replaces what was left, so no case inherits an answer from the one before.
        hook.script(c.script);
        std::promise<TestOutcome> p;
        rig.engine->sendTest(c.channel, [&p](TestOutcome o) { p.set_value(o); });
        // get() blocks until the callback has run, which is what makes capturing the local promise
        // by reference valid.
        const TestOutcome o = p.get_future().get();
        EXPECT_TRUE(o.found);
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.body, c.body);
        EXPECT_NE(o.error.find(c.errorPart), std::string::npos) << o.error;
        EXPECT_GT(o.time, 0);
    }
    std::promise<TestOutcome> p;
    // An unknown channel still gets its callback, with `found` false.
    rig.engine->sendTest("nope", [&p](TestOutcome o) { p.set_value(o); });
    EXPECT_FALSE(p.get_future().get().found);
    // Three cases are logged and the unknown channel is not. There is no wait here, so an entry
    // must be written before its callback runs.
    EXPECT_EQ(rig.engine->deliveries().size(), 3u);
}

TEST(AlertDelivery, A500IsRetriedUntilDeliveredAlsoAcrossARestart) {
    Receiver hook;
    // Two failures are scripted; the third request gets the receiver's default 200.
    hook.script({{500, "down"}, {500, "still down"}});
    AlertsRig rig;
    ASSERT_NO_FATAL_FAILURE(firstAttemptOfDev1Outage(rig, hook));
    // The program stops before the retry; the message waits in the file.
    rig.close();
    // Plain open() goes back to the rig's zero retry delays, while the rig's clock still stands at
    // kT0 + 300 s, so the stored retry is not yet due.
    rig.open();
    EXPECT_EQ(rig.engine->outboxRows(), 1u);
    // An hour later the retry is due (and the next after it at once).
    const auto got = hook.waitFor(3, [&] { rig.evaluateAt(kT0 + 4000 * kSec); });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].body, got[0].body) << "the retry is the same message";
    ASSERT_TRUE(eventually([&] { return rig.engine->outboxRows() == 0 && rig.engine->deliveries().size() == 3; }));
    const auto log = rig.engine->deliveries();
    // The log lists the newest first: log[0] is the third attempt and log[2] the first. The
    // attempt number carries on across the restart.
    EXPECT_EQ(log[0].outcome, "delivered");
    EXPECT_EQ(log[0].attempt, 3);
    EXPECT_EQ(log[1].outcome, "retrying");
    EXPECT_EQ(log[1].error, "HTTP 500");
    EXPECT_EQ(log[2].outcome, "retrying");
    // Nothing sent again once delivered, and the restart sent no new offline.
    rig.evaluateAt(kT0 + 5000 * kSec);
    EXPECT_EQ(hook.received().size(), 3u);
}

TEST(AlertDelivery, ARecoveryWaitsWhileItsAlertWaitsForARetry) {
    Receiver hook;
    hook.script({{500, "down"}});
    AlertsRig rig;
    ASSERT_NO_FATAL_FAILURE(firstAttemptOfDev1Outage(rig, hook));
    ASSERT_EQ(rig.engine->deliveries().front().outcome, "retrying");
    // The recovery is due now, its alert only in an hour: it waits behind it.
    bringDev1Back(rig, kT0 + 400 * kSec);
    ASSERT_EQ(rig.evaluateAt(kT0 + 401 * kSec).notices.size(), 1u);
    // A second evaluation gives the recovery another chance to go out; it must still stay behind.
    rig.evaluateAt(kT0 + 402 * kSec);
    EXPECT_EQ(rig.engine->outboxRows(), 2u);
    EXPECT_EQ(hook.received().size(), 1u) << "the recovery overtook the alert waiting for its retry";
    // Once the retry is due, the alert goes and then its recovery.
    const auto got = hook.waitFor(3, [&] { rig.evaluateAt(kT0 + 4000 * kSec); });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(Value::parse(got[1].body)["status"], "firing");
    EXPECT_EQ(got[1].body, got[0].body) << "the retry is the same message";
    EXPECT_EQ(Value::parse(got[2].body)["status"], "resolved");
    ASSERT_TRUE(eventually([&] { return rig.engine->outboxRows() == 0; }));
}

TEST(AlertDelivery, GivenUpAfterTheLastRetry) {
    Receiver hook;
    // One more failure than the four attempts expected, so a fifth attempt would not be taken for
    // a success.
    hook.script({{503, ""}, {503, ""}, {503, ""}, {503, ""}, {503, ""}});
    AlertsRig rig;
    LogCapture logs;
    rig.addChannel(channel("hook", ChannelType::Webhook, hook.url()));
    takeDev1Down(rig);
    rig.evaluateAt(kT0 + 300 * kSec);
    // The rig has three retry delays of zero, so repeated evaluations at one time are enough to
    // use them up: 1 + 3 = 4 requests.
    hook.waitFor(4, [&] { rig.evaluateAt(kT0 + 310 * kSec); });
    ASSERT_TRUE(eventually([&] { return rig.engine->outboxRows() == 0 && rig.engine->deliveries().size() == 4; }));
    rig.evaluateAt(kT0 + 320 * kSec);
    EXPECT_EQ(hook.received().size(), 4u) << "one attempt and three retries";
    EXPECT_EQ(rig.engine->deliveries().front().outcome, "failed");
    EXPECT_TRUE(logs.has("given up"));
}

// One channel gets no answer while the rest of the engine must keep working.
TEST(AlertDelivery, AHangingReceiverHoldsUpNothingElse) {
    Receiver hanging("/slow");
    hanging.script({{Receiver::kHang, ""}, {Receiver::kHang, ""}, {Receiver::kHang, ""}});
    Receiver fine;
    AlertsRig rig;
    rig.reopen([](EngineOptions& o) {
        // The timeout runs in real time, unlike the retry delay, which follows the test's clock.
        // That clock stops at 401 s here, so the timed-out message stays "retrying".
        o.timeout = std::chrono::milliseconds(1500);
        retryHourly(o);
    });
    rig.addChannel(channel("slow", ChannelType::Webhook, hanging.url()));
    rig.addChannel(channel("fine", ChannelType::Webhook, fine.url()));
    takeDev1Down(rig);
    rig.evaluateAt(kT0 + 300 * kSec);
    // The request must have arrived before the checks below mean anything.
    ASSERT_EQ(hanging.waitFor(1).size(), 1u);
    // While it hangs: the other channel is delivered, the history takes and
    // decides changes, evaluations and the test message go on.
    ASSERT_EQ(fine.waitFor(1).size(), 1u);
    bringDev1Back(rig, kT0 + 400 * kSec);
    EXPECT_EQ(rig.evaluateAt(kT0 + 401 * kSec).notices.size(), 1u);
    ASSERT_EQ(fine.waitFor(2).size(), 2u);
    std::promise<TestOutcome> p;
    rig.engine->sendTest("fine", [&p](TestOutcome o) { p.set_value(o); });
    EXPECT_TRUE(p.get_future().get().ok);
    // The hanging one times out and waits for its retry.
    EXPECT_TRUE(eventually([&] {
        // Both channels share one log, so the entry is looked for by channel and not by position.
        const auto log = rig.engine->deliveries();
        return std::any_of(log.begin(), log.end(), [](const Delivery& d) { return d.channelId == "slow"; });
    }));
    const auto log = rig.engine->deliveries();
    const auto slow = std::find_if(log.begin(), log.end(), [](const Delivery& d) { return d.channelId == "slow"; });
    ASSERT_NE(slow, log.end());
    EXPECT_EQ(slow->outcome, "retrying");
    // Status 0 stands for no HTTP answer at all; the reason is in the error.
    EXPECT_EQ(slow->status, 0);
    EXPECT_FALSE(slow->error.empty());
    hanging.release();
}

TEST(AlertDelivery, SecretsStayOutOfTheFileTheLogAndErrors) {
    Receiver hook;
    hook.script({{401, "bad token"}});
    LogCapture logs;
    AlertsRig rig;
    auto c = channel("hook", ChannelType::Webhook, hook.url());
    c.secret = std::string(kToken);
    c.headers = {{"X-Auth", std::string(kHeaderValue)}};
    rig.addChannel(c);
    takeDev1Down(rig);
    rig.evaluateAt(kT0 + 300 * kSec);
    ASSERT_EQ(hook.waitFor(1).size(), 1u);
    // Proves the token was really sent, so its absence from the places searched below means
    // something.
    EXPECT_EQ(hook.received()[0].headers["authorization"], "Bearer " + std::string(kToken));
    ASSERT_TRUE(eventually([&] { return !rig.engine->deliveries().empty(); }));
    for (const auto& d : rig.engine->deliveries()) {
        EXPECT_EQ(d.error.find(kToken), std::string::npos);
        EXPECT_EQ(d.summary.find(kToken), std::string::npos);
    }
    // The outbox row waiting for its retry holds no secret either.
    history::sql::Connection::Mode mode = history::sql::Connection::Mode::ReadOnly;
    auto db = history::sql::Connection::open(rig.file(), mode);
    ASSERT_TRUE(db);
    // Joins the stored messages into one text, so a single search covers each row.
    auto text = (*db)->queryText("SELECT group_concat(message, '') FROM alert_outbox");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(kToken), std::string::npos);
    EXPECT_EQ(text->find(kHeaderValue), std::string::npos);
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        EXPECT_EQ(line.find(kHeaderValue), std::string::npos) << line;
    }
}

// Runs the same limits against a file and against memory, which must behave alike.
TEST(AlertOutbox, BoundedOldestDroppedFirst) {
    tamrix::testing::TempDir dir;
    for (bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "in site.sqlite" : "in memory");
        std::optional<std::filesystem::path> file;
        if (withFile) {
            file = dir.path() / "site.sqlite";
            ASSERT_TRUE(history::Store::open(*file));
        }
        AlertFile outbox(file);
        std::size_t dropped = 0;
        // Kept outside the loop, so the ids must rise across calls and not just within one.
        std::int64_t lastDropped = 0;
        for (std::size_t i = 0; i < kMaxOutbox + 100; ++i) {
            Outgoing o{"application/json", {{"X-N", std::to_string(i)}}, "{}", "message " + std::to_string(i)};
            // enqueue returns the rows it had to drop to make room.
            auto out = outbox.enqueue("hook", o, kT0 + static_cast<Millis>(i));
            ASSERT_TRUE(out);
            dropped += out->size();
            for (const auto& row : *out) {
                EXPECT_GT(row.id, lastDropped) << "oldest first";
                lastDropped = row.id;
            }
        }
        EXPECT_EQ(dropped, 100u);
        EXPECT_EQ(outbox.outboxRows(), kMaxOutbox);
        const auto rows = outbox.pending();
        ASSERT_EQ(rows.size(), kMaxOutbox);
        // Messages 0 to 99 were dropped, so 100 is now the oldest, and the last one added has
        // index kMaxOutbox + 99.
        EXPECT_EQ(rows.front().summary, "message 100");
        EXPECT_EQ(rows.back().summary, "message " + std::to_string(kMaxOutbox + 99));
        // The deliveries' log has its own bound, kKeepDeliveries, and 300 entries are written to
        // reach it.
        for (int i = 0; i < 300; ++i) outbox.logDelivery({0, kT0 + i, "hook", "Hook", "m", "delivered", 200, "", 1});
        EXPECT_EQ(outbox.deliveries().size(), kKeepDeliveries);
    }
}

}  // namespace
}  // namespace tamrix::alerts
