#pragma once
// The alerts: learns of the history's events from its one notification,
// evaluates the rules every evaluation period on an event loop of its own,
// puts one message per channel into the outbox and delivers it.
//
// Nothing here blocks the history, a refresh, a scan or a request: the
// rules run on the alert loop, and each delivery is a coroutine on that loop
// that awaits its request, which the HTTPS client makes on a small pool of
// its own (at most kDeliveryThreads at once, each bounded by the timeout).
// A failed delivery is retried after each of the retry delays, then given
// up; a message waiting for a retry survives a restart in the outbox.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "alerts/outbox.hpp"
#include "alerts/payload.hpp"
#include "alerts/rules.hpp"
#include "history/history.hpp"
#include "platform/https_client.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"

namespace tamrix::alerts {

inline constexpr std::size_t kDeliveryThreads = 4;
inline constexpr std::size_t kReplyBytesKept = 200;
// Deliveries holding their message at once.
inline constexpr std::size_t kMaxInFlight = 2 * kDeliveryThreads;

struct EngineOptions {
    std::chrono::milliseconds evaluateEvery{std::chrono::seconds(15)};
    std::vector<std::chrono::milliseconds> retryDelays{std::chrono::minutes(1), std::chrono::minutes(5),
                                                       std::chrono::minutes(30)};
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    // How often what is firing is sent again to an Alertmanager.
    std::chrono::milliseconds resendEvery{std::chrono::minutes(1)};
    // The trusted roots for https receivers (tests); the system's otherwise.
    std::string caFile;
    // The wall clock (tests move it); the system clock when unset.
    std::function<Millis()> clock;
    // The UI's address for the links in messages.
    std::string uiBase = "http://127.0.0.1:8081";
    // The site's name when the settings leave it empty (the host name when
    // unset).
    std::string defaultSiteName;
};

struct TestOutcome {
    bool found = true;  // false: no such channel
    bool ok = false;
    int status = 0;  // 0: no reply
    Millis time = 0;
    Millis durationMs = 0;
    std::string body;   // the reply's first 200 bytes
    std::string error;  // empty when ok
};

class AlertEngine {
public:
    // The history may be null (no events, nothing to alert of).
    AlertEngine(history::History* history, settings::SettingsStore& settings,
                std::optional<std::filesystem::path> file, EngineOptions options = {});
    ~AlertEngine();
    AlertEngine(const AlertEngine&) = delete;
    AlertEngine& operator=(const AlertEngine&) = delete;

    // Restores what was firing and the outbox, and starts the loop.
    void start();
    // Ends the loop; deliveries in flight end within the timeout.
    void stop();

    void setUiBase(std::string base);
    std::string siteName() const;

    // Sends a test message to a stored channel; `done` is called on the
    // alert loop with the outcome.
    void sendTest(std::string channelId, std::function<void(TestOutcome)> done);

    std::vector<Delivery> deliveries();
    settings::ChannelStatus channelStatus(std::string_view channelId) const;
    std::size_t outboxRows() { return file_.outboxRows(); }

    // For tests and the benchmark: one evaluation now, its batch returned.
    Batch evaluateNow();

private:
    struct Attempt {
        bool ok = false;
        int status = 0;
        std::string body;
        std::string error;
        Millis durationMs = 0;
    };
    boost::asio::awaitable<void> evaluationLoop();
    boost::asio::awaitable<void> deliver(OutboxRow row);
    boost::asio::awaitable<void> resend(settings::Channel channel, std::string body);
    boost::asio::awaitable<Attempt> post(std::string url, Outgoing message,
                                         std::vector<std::pair<std::string, std::string>> secrets);
    Batch evaluateOnce();
    void enqueue(const Batch& batch, const settings::Settings& s);
    void deliverDue();
    PayloadContext payloadContext(const settings::Settings& s) const;
    void noteOutcome(const std::string& channelId, const Attempt& a, Millis when);
    Millis now() const;

    struct Inbox;
    history::History* history_;
    settings::SettingsStore& settings_;
    std::shared_ptr<Inbox> inbox_;
    AlertFile file_;
    EngineOptions options_;

    boost::asio::thread_pool requests_{kDeliveryThreads};
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // On the loop only.
    AlertRules rules_;
    std::uint64_t savedFiring_ = 0;
    std::set<std::int64_t> inFlight_;
    std::set<std::string, std::less<>> busyChannels_;
    Millis lastResend_ = 0;

    mutable std::mutex mu_;
    std::string uiBase_;
    std::map<std::string, settings::ChannelStatus, std::less<>> status_;

    // Last, so destroyed first: the coroutines still waiting on it are
    // destroyed while everything they refer to is still there.
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace tamrix::alerts
