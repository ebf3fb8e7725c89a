// A real Alertmanager (Debian's prometheus-alertmanager) on loopback, with
// its own configuration and data folder in a temporary directory, receives
// the alerts: its API shows the firing alert with the program's labels, and
// the alert resolves once the device answers again. Started by the test and
// stopped by its process id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>

#include "alerts_rig.hpp"
#include "json/json.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::alerts {
namespace {

using json::Value;
using namespace testing;

constexpr const char* kAlertmanager = "/usr/bin/prometheus-alertmanager";

unsigned short freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class Alertmanager {
public:
    explicit Alertmanager(const std::filesystem::path& dir) : port_(freeLoopbackPort()) {
        std::filesystem::create_directories(dir / "data");
        std::ofstream(dir / "alertmanager.yml") << "route:\n  receiver: nobody\n  group_wait: 1s\nreceivers:\n  - name: nobody\n";
        const std::string config = "--config.file=" + (dir / "alertmanager.yml").string();
        const std::string storage = "--storage.path=" + (dir / "data").string();
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
        const std::string logFile = (dir / "alertmanager.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* log = std::fopen(logFile.c_str(), "w");
            if (log) {
                ::dup2(::fileno(log), 1);
                ::dup2(::fileno(log), 2);
            }
            // No cluster: it listens on nothing but its loopback API.
            ::execl(kAlertmanager, kAlertmanager, config.c_str(), storage.c_str(), listen.c_str(),
                    "--cluster.listen-address=", "--log.level=warn", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Alertmanager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    unsigned short port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    bool ready() const {
        return eventually([&] {
            try {
                return tamrix::testing::fetch(port_, "GET", "/-/ready").result_int() == 200;
            } catch (const std::exception&) {
                return false;
            }
        });
    }
    // The alerts its API lists as active.
    Value alerts() const {
        try {
            auto res = tamrix::testing::fetch(port_, "GET", "/api/v2/alerts?active=true&silenced=true&inhibited=true");
            if (res.result_int() != 200) return Value::array();
            return Value::parse(std::string(res.body()));
        } catch (const std::exception&) {
            return Value::array();
        }
    }

private:
    unsigned short port_;
    pid_t pid_ = -1;
};

std::optional<Value> findAlert(const Value& list, const std::string& name, const std::string& device) {
    for (const auto& a : list)
        if (a["labels"].value("alertname", "") == name && a["labels"].value("device_id", "") == device) return a;
    return std::nullopt;
}

TEST(AlertmanagerReceiver, ShowsTheFiringAlertWithOurLabelsAndResolvesIt) {
    if (::access(kAlertmanager, X_OK) != 0) GTEST_SKIP() << "prometheus-alertmanager is not installed (scripts/setup-deps --test)";
    AlertsRig rig;
    Alertmanager am(rig.dir.path() / "alertmanager");
    ASSERT_TRUE(am.ready()) << "the Alertmanager did not start";
    // Real times here: an Alertmanager keeps an alert active until its
    // end, and drops those that ended in its past.
    const Millis start = history::toMillis(Timestamp::now());
    rig.now = start;
    rig.reopen([](EngineOptions& o) { o.resendEvery = std::chrono::milliseconds(0); });
    rig.addChannel(channel("am", settings::ChannelType::Alertmanager, am.url()));
    rig.edit([](settings::Settings& s) {
        s.site.name = "Head office";
        s.alerts.offlineAfterS = 1;
    });
    for (const char* id : {"dev1", "dev2", "dev3"}) rig.answered(id, start);
    rig.decide(start + kSec);
    rig.answered("dev2", start + 150 * kSec);
    rig.answered("dev3", start + 150 * kSec);
    rig.decide(start + 151 * kSec);  // dev1 answered last at the start: offline
    ASSERT_EQ(rig.evaluateAt(start + 152 * kSec).notices.size(), 1u);

    std::optional<Value> firing;
    EXPECT_TRUE(eventually([&] { return (firing = findAlert(am.alerts(), "TamrixDeviceOffline", "dev1")).has_value(); }));
    ASSERT_TRUE(firing) << am.alerts().dump();
    EXPECT_EQ((*firing)["labels"], Value::parse(R"({"alertname":"TamrixDeviceOffline","severity":"critical",
        "site":"Head office","device_id":"dev1","name":"relay2pm","model":"relay2pm","address":"10.0.0.53"})"));
    EXPECT_EQ((*firing)["status"]["state"], "active");
    EXPECT_EQ((*firing)["annotations"]["summary"], "relay2pm is offline");
    EXPECT_EQ((*firing)["generatorURL"], "http://127.0.0.1:8081/devices/dev1");
    auto startsAt = parseRfc3339((*firing)["startsAt"].get<std::string>());
    ASSERT_TRUE(startsAt);
    EXPECT_EQ(history::toMillis(*startsAt) / 1000, start / 1000) << "starts at the last answer";

    // Sent again while firing (every evaluation here), it stays one alert.
    rig.evaluateAt(start + 153 * kSec);
    rig.evaluateAt(start + 154 * kSec);
    const Value list = am.alerts();
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Value& a) {
                  return a["labels"].value("device_id", "") == "dev1";
              }), 1);

    // Back (its answer dated now, in the Alertmanager's past): resolved there.
    rig.answered("dev1", history::toMillis(Timestamp::now()));
    ASSERT_EQ(rig.evaluateAt(start + 160 * kSec).notices.size(), 1u);
    EXPECT_TRUE(eventually([&] { return !findAlert(am.alerts(), "TamrixDeviceOffline", "dev1").has_value(); }))
        << am.alerts().dump();
    EXPECT_TRUE(eventually([&] { return !rig.engine->deliveries().empty(); }));
    for (const auto& d : rig.engine->deliveries()) EXPECT_EQ(d.outcome, "delivered") << d.error;
}

}  // namespace
}  // namespace tamrix::alerts
