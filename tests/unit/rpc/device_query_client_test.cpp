// The device query client against simulated devices on loopback: the window
// bounds the jobs and sockets in flight, queued jobs start in order, an
// attempt's deadline counts from its connect (not from the queue, not while
// the machine is busy), the queries answer as the blocking ones do, faults
// stay inside their job, threads stay constant, and a stop ends everything
// at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "proc_census.hpp"
#include "profiles.hpp"
#include "rpc/device_query_client.hpp"
#include "rpc/http_post.hpp"
#include "rpc/queries.hpp"
#include "rpc/rpc.hpp"
#include "sim_fixture.hpp"

namespace tamrix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using StatusResult = Result<json::SharedObject>;

asio::awaitable<void> sleepFor(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

void raiseToMax(std::atomic<std::size_t>& peak, std::size_t value) {
    std::size_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

// Samples a figure on its own thread until destroyed, keeping the largest.
class PeakSampler {
public:
    template <class F>
    explicit PeakSampler(F sample)
        : thread_([this, sample] {
              while (!done_) {
                  raiseToMax(peak_, sample());
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~PeakSampler() { finish(); }
    std::size_t finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> peak_{0};
    std::thread thread_;
};

class DeviceQueryClientTest : public testing::SimulatorTest {
protected:
    std::string slowDevice(std::chrono::milliseconds delay) {
        devsim::DeviceSetup setup;
        setup.modes = {devsim::Mode::Slow};
        setup.slowDelay = delay;
        auto address = sim.addOnFreeLoopback(setup);
        if (!address) ADD_FAILURE() << address.error().message();
        return address ? *address : std::string();
    }

    template <class Pred>
    bool waitUntil(Pred pred, Clock::duration limit = 10s) {
        const auto giveUp = Clock::now() + limit;
        while (!pred()) {
            if (Clock::now() > giveUp) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// Window 4, twenty devices that each take 300 ms: never more than four jobs
// running nor four client sockets open, and all twenty finish.
TEST_F(DeviceQueryClientTest, WindowBoundsRunningJobsAndOpenSockets) {
    constexpr std::size_t kWindow = 4;
    constexpr std::size_t kDevices = 20;
    std::vector<std::string> fleet;
    for (std::size_t i = 0; i < kDevices; ++i) fleet.push_back(slowDevice(300ms));

    DeviceQueryClient client({.threads = 2, .window = kWindow});
    const testing::ClientSocketCensus census(fleet);
    PeakSampler sockets([&] { return census.count(); });
    PeakSampler gauge([] { return rpc_detail::openDeviceSockets(); });
    PeakSampler running([&] { return client.counters().running; });

    std::atomic<std::size_t> inJobs{0};
    std::atomic<std::size_t> peakInJobs{0};
    std::vector<std::future<StatusResult>> results;
    for (const auto& address : fleet) {
        results.push_back(client.call([&, address](DeviceQueryClient& c) -> asio::awaitable<StatusResult> {
            raiseToMax(peakInJobs, ++inJobs);
            auto status = co_await c.getStatus(address);
            --inJobs;
            co_return status;
        }));
    }
    for (std::size_t i = 0; i < kDevices; ++i) {
        auto status = results[i].get();
        EXPECT_TRUE(status) << fleet[i] << ": " << status.error().message();
        EXPECT_EQ(requestsTo(fleet[i]), 1u) << fleet[i];
    }
    EXPECT_EQ(peakInJobs, kWindow);
    EXPECT_LE(running.finish(), kWindow);
    // The client's own gauge is exact; the kernel's socket table agrees but
    // for sockets replaced while it is read (all four jobs end together).
    EXPECT_LE(gauge.finish(), kWindow);
    const std::size_t peakSockets = sockets.finish();
    EXPECT_LE(peakSockets, 2 * kWindow);
    EXPECT_GE(peakSockets, 1u);

    const auto counters = client.counters();
    EXPECT_EQ(counters.queued, 0u);
    EXPECT_EQ(counters.running, 0u);
    EXPECT_EQ(counters.started, kDevices);
    EXPECT_EQ(counters.finished, kDevices);
}

TEST_F(DeviceQueryClientTest, QueuedJobsStartInSubmissionOrder) {
    DeviceQueryClient client({.threads = 1, .window = 2});
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 12; ++i) {
        done.push_back(client.submit([&, i](DeviceQueryClient&) -> asio::awaitable<void> {
            {
                std::lock_guard lock(mu);
                order.push_back(i);
            }
            co_await sleepFor(10ms);
        }));
    }
    for (auto& d : done) d.get();
    std::vector<int> expected(12);
    for (int i = 0; i < 12; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

// Two jobs hold the whole window for a second; the queries queued behind
// them wait longer than an attempt's deadline and still succeed at their
// first attempt.
TEST_F(DeviceQueryClientTest, DeadlineCountsFromTheConnectNotFromTheQueue) {
    DeviceQueryClient client({.threads = 2, .window = 2});
    std::vector<std::future<void>> blockers;
    for (int i = 0; i < 2; ++i)
        blockers.push_back(client.submit([](DeviceQueryClient&) -> asio::awaitable<void> { co_await sleepFor(1s); }));

    struct Outcome {
        Clock::duration queued{};
        MaybeError error;
    };
    std::vector<std::string> fleet;
    std::vector<std::future<Outcome>> outcomes;
    for (int i = 0; i < 4; ++i) {
        fleet.push_back(slowDevice(200ms));
        const auto submitted = Clock::now();
        outcomes.push_back(client.call([address = fleet.back(), submitted](DeviceQueryClient& c) -> asio::awaitable<Outcome> {
            Outcome out;
            out.queued = Clock::now() - submitted;
            auto info = co_await c.getDeviceInfo(address);
            if (!info) out.error = info.error();
            co_return out;
        }));
    }
    for (auto& b : blockers) b.get();
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        const Outcome out = outcomes[i].get();
        EXPECT_GE(out.queued, kRpcAttemptDeadline) << "the job did not wait in the queue";
        EXPECT_FALSE(out.error) << fleet[i] << ": " << out.error->message();
        EXPECT_EQ(requestsTo(fleet[i]), 1u) << fleet[i];
    }
}

// Every core spins at the priority of the client's own threads for the
// whole run: the loop gets less CPU, yet healthy devices never fail.
#if defined(__SANITIZE_ADDRESS__)
#define TAMRIX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMRIX_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAMRIX_TEST_ADDRESS_SANITIZER
#define TAMRIX_TEST_ADDRESS_SANITIZER 0
#endif

TEST_F(DeviceQueryClientTest, BusyMachineDoesNotFailHealthyDevices) {
#if TAMRIX_TEST_ADDRESS_SANITIZER
    // Unoptimised and instrumented, the simulated devices in this same
    // process cannot answer within a deadline while both cores spin.
    GTEST_SKIP() << "a timing property of the optimised build";
#endif
    const char* profiles[] = {"relay2pm", "dimmer", "ht", "meter3", "cover"};
    std::vector<std::string> fleet;
    for (int i = 0; i < 40; ++i) fleet.push_back(device(profiles[i % 5]));

    std::atomic<bool> spinning{true};
    std::vector<std::thread> spinners;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
        spinners.emplace_back([&spinning] {
            std::uint64_t n = 0;
            while (spinning.load(std::memory_order_relaxed)) n = n * 3 + 1;
            volatile std::uint64_t sink = n;
            (void)sink;
        });
    }

    DeviceQueryClient client;
    std::mutex mu;
    std::vector<std::string> failures;
    std::vector<std::future<void>> done;
    // Waves over about three seconds, so the load lasts the whole run.
    constexpr int kWaves = 30;
    constexpr int kJobsPerWave = 10;
    for (int wave = 0; wave < kWaves; ++wave) {
        for (int j = 0; j < kJobsPerWave; ++j) {
            const std::string address = fleet[static_cast<std::size_t>(wave * kJobsPerWave + j) % fleet.size()];
            done.push_back(client.submit([&, address](DeviceQueryClient& c) -> asio::awaitable<void> {
                auto info = co_await c.getDeviceInfo(address);
                auto status = co_await c.getStatus(address);
                auto config = co_await c.getConfig(address);
                std::lock_guard lock(mu);
                if (!info) failures.push_back(info.error().message());
                if (!status) failures.push_back(status.error().message());
                if (!config) failures.push_back(config.error().message());
            }));
        }
        std::this_thread::sleep_for(100ms);
    }
    for (auto& d : done) d.get();
    spinning = false;
    for (auto& s : spinners) s.join();

    EXPECT_EQ(failures, std::vector<std::string>{});
    const std::size_t queries = 3 * kWaves * kJobsPerWave;
    const std::size_t requests = sim.requests().size();
    EXPECT_GE(requests, queries);
    std::printf("busy machine: %zu queries, %zu requests (%zu retried attempts)\n", queries, requests,
                requests - queries);
}

// The queries through the client give the blocking queries' results and
// texts (the address aside), after the same four attempts and four pauses.
TEST_F(DeviceQueryClientTest, QueriesMatchTheBlockingOnes) {
    struct Case {
        const char* setup;
        bool succeeds;
    } cases[] = {
        {"relay2pm", true},     {"rpc-error", true},   {"http-401", false}, {"http-404", false},
        {"wrong-types", false}, {"non-json", false},   {"empty", false},    {"drop", false},
        {"hang", false},        {"refused", false},
    };
    using Kind = int;  // 0 information, 1 status, 2 configuration
    struct Outcome {
        bool ok = false;
        std::string text;  // the error, or the device id for information
        Clock::duration took{};
    };
    auto blocking = [](Kind kind, const std::string& address) {
        Outcome out;
        const auto start = Clock::now();
        if (kind == 0) {
            auto r = TamrixLanRpcGetDeviceInfo(address);
            out.ok = r.ok();
            out.text = r ? r->IDhex() : r.error().message();
        } else {
            auto r = kind == 1 ? TamrixLanRpcGetStatus(address) : TamrixLanRpcGetConfig(address);
            out.ok = r.ok();
            out.text = r ? std::string() : r.error().message();
        }
        out.took = Clock::now() - start;
        return out;
    };
    auto awaited = [](Kind kind, std::string address) {
        return [kind, address](DeviceQueryClient& c) -> asio::awaitable<Outcome> {
            Outcome out;
            const auto start = Clock::now();
            if (kind == 0) {
                auto r = co_await c.getDeviceInfo(address);
                out.ok = r.ok();
                out.text = r ? r->IDhex() : r.error().message();
            } else {
                // (Two awaits, not one on a conditional expression: GCC 12
                // destroys the temporary of such an await twice.)
                std::optional<StatusResult> r;
                if (kind == 1) r.emplace(co_await c.getStatus(address));
                else r.emplace(co_await c.getConfig(address));
                out.ok = r->ok();
                out.text = *r ? std::string() : r->error().message();
            }
            out.took = Clock::now() - start;
            co_return out;
        };
    };
    auto addressFor = [&](const std::string& setup) {
        if (setup != "refused") return device(setup);
        auto a = devsim::Simulator::freeLoopbackAddress();
        return a ? *a : std::string();
    };
    auto generic = [](std::string text, const std::string& address) {
        for (auto at = text.find(address); at != std::string::npos; at = text.find(address))
            text.replace(at, address.size(), "ADDR");
        return text;
    };

    DeviceQueryClient client;
    struct Run {
        std::string setup, blockingAddress, clientAddress;
        Kind kind;
        std::future<Outcome> blocking, viaClient;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        for (Kind kind = 0; kind < 3; ++kind) {
            Run run{c.setup, addressFor(c.setup), addressFor(c.setup), kind, {}, {}};
            run.blocking = std::async(std::launch::async, blocking, kind, run.blockingAddress);
            run.viaClient = client.call(awaited(kind, run.clientAddress));
            runs.push_back(std::move(run));
        }
    }
    for (auto& run : runs) {
        const bool succeeds = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) {
                                  return c.setup == run.setup;
                              })->succeeds;
        const std::string what = run.setup + " query " + std::to_string(run.kind);
        const Outcome b = run.blocking.get();
        const Outcome a = run.viaClient.get();
        EXPECT_EQ(a.ok, succeeds) << what << ": " << a.text;
        EXPECT_EQ(a.ok, b.ok) << what;
        if (run.kind == 0 && a.ok && run.setup == "relay2pm") {
            EXPECT_EQ(a.text, ExtractHexID(devsim::DeviceModel("relay2pm", run.clientAddress).id())) << what;
            EXPECT_EQ(b.text, ExtractHexID(devsim::DeviceModel("relay2pm", run.blockingAddress).id())) << what;
        } else {
            EXPECT_EQ(generic(a.text, run.clientAddress), generic(b.text, run.blockingAddress)) << what;
        }
        if (run.setup == "refused") continue;
        EXPECT_EQ(requestsTo(run.clientAddress), requestsTo(run.blockingAddress)) << what;
        if (!succeeds) {
            EXPECT_EQ(requestsTo(run.clientAddress), 4u) << what;
            EXPECT_GE(a.took, 4 * kRpcRetryPause) << what;  // a pause after every failure
            if (run.setup == "hang") {
                EXPECT_GE(a.took, 4 * kRpcAttemptDeadline) << what;
            }
        }
    }
}

// A job that throws is logged, hands its exception to its future, and
// frees its place; blocking calls from the loop's own threads are refused.
TEST_F(DeviceQueryClientTest, FaultsStayInsideTheirJob) {
    std::mutex mu;
    std::vector<std::string> lines;
    log::setSinkForTesting([&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    });
    {
        DeviceQueryClient client({.threads = 1, .window = 1});
        auto thrown = client.submit([](DeviceQueryClient&) -> asio::awaitable<void> {
            co_await sleepFor(1ms);
            throw std::runtime_error("probe exploded");
        });
        auto refusals = client.call([](DeviceQueryClient& c) -> asio::awaitable<int> {
            int refused = 0;
            try {
                c.runAndWait([](DeviceQueryClient&) -> asio::awaitable<int> { co_return 1; });
            } catch (const std::logic_error&) {
                ++refused;
            }
            try {
                c.stop();
            } catch (const std::logic_error&) {
                ++refused;
            }
            co_return refused;
        });
        const std::string healthy = device("relay2pm");
        auto info = client.runAndWait([&](DeviceQueryClient& c) { return c.getDeviceInfo(healthy); });

        try {
            thrown.get();
            ADD_FAILURE() << "the job's exception did not reach its future";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "probe exploded");
        }
        EXPECT_EQ(refusals.get(), 2);
        EXPECT_TRUE(info) << info.error().message();
        const auto counters = client.counters();
        EXPECT_EQ(counters.finished, 3u);
        EXPECT_EQ(counters.running, 0u);
    }
    log::setSinkForTesting(nullptr);
    std::lock_guard lock(mu);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR device query job failed error=\"probe exploded\""), std::string::npos) << lines[0];
}

// A thousand jobs through the default window: the client's threads are
// the only ones it ever has, and its sockets stay within the window.
TEST_F(DeviceQueryClientTest, ThreadCountStaysConstantAcrossAThousandJobs) {
    std::vector<std::string> fleet;
    for (int i = 0; i < 50; ++i) fleet.push_back(device("relay2pm"));
    const testing::ClientSocketCensus census(fleet);
    PeakSampler sockets([&] { return census.count(); });
    PeakSampler gauge([] { return rpc_detail::openDeviceSockets(); });

    DeviceQueryClient client;
    const std::size_t threadsWithClient = testing::threadCount();
    std::atomic<std::size_t> peakThreads{0};
    std::atomic<std::size_t> failures{0};
    std::vector<std::future<void>> done;
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        const std::string address = fleet[static_cast<std::size_t>(i) % fleet.size()];
        done.push_back(client.submit([&, address](DeviceQueryClient& c) -> asio::awaitable<void> {
            raiseToMax(peakThreads, testing::threadCount());
            auto status = co_await c.getStatus(address);
            if (!status) ++failures;
            raiseToMax(peakThreads, testing::threadCount());
        }));
    }
    for (auto& d : done) d.get();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(peakThreads, threadsWithClient);
    const std::size_t window = client.options().window;
    const std::size_t peakGauge = gauge.finish();
    const std::size_t peakSockets = sockets.finish();
    EXPECT_LE(peakGauge, window);
    // The kernel's table also holds sockets already closed but not yet gone
    // (and their replacements) on a loaded machine: a loose check only; the
    // client's own count above is the exact one.
    EXPECT_LE(peakSockets, 2 * window);
    EXPECT_EQ(client.counters().finished, 1000u);
    std::printf("1000 jobs: %lld ms, %zu threads, at most %zu device sockets open (%zu in the socket table)\n",
                static_cast<long long>(took.count()), threadsWithClient, peakGauge, peakSockets);
}

// A stop, or destroying the client, while jobs wait on devices that never
// answer: it does not wait for their deadlines, every unfinished job's
// future reports the stop, a finished job keeps its value, and nothing of
// the client is left: no thread, no socket, no connection.
TEST_F(DeviceQueryClientTest, StopEndsRunningAndQueuedJobsAtOnce) {
    for (const bool explicitStop : {true, false}) {
        const char* how = explicitStop ? "stop()" : "destruction";
        const std::string healthy = device("relay2pm");
        std::vector<std::string> hanging;
        for (int i = 0; i < 10; ++i) hanging.push_back(device("hang"));
        const std::size_t threadsBefore = testing::threadCount();
        const testing::ClientSocketCensus clientSockets(hanging);
        auto client = std::make_unique<DeviceQueryClient>(DeviceQueryClientOptions{.threads = 2, .window = 3});

        auto earlier = client->call([healthy](DeviceQueryClient& c) { return c.getStatus(healthy); });
        const StatusResult earlierStatus = earlier.get();
        ASSERT_TRUE(earlierStatus) << earlierStatus.error().message();

        std::vector<std::future<void>> cut;
        for (const auto& hangingAddress : hanging) {
            cut.push_back(client->submit([address = hangingAddress](DeviceQueryClient& c) -> asio::awaitable<void> {
                auto status = co_await c.getStatus(address);
                ADD_FAILURE() << "a hanging device answered: " << (status ? "ok" : status.error().message());
            }));
        }
        // Three attempts are in flight, each on an open connection.
        ASSERT_TRUE(waitUntil([&] {
            std::size_t n = 0;
            for (const auto& a : hanging) n += requestsTo(a);
            return n == 3;
        })) << how;
        EXPECT_EQ(client->counters().running, 3u) << how;
        EXPECT_EQ(client->counters().queued, 7u) << how;

        const auto took = testing::timed([&] {
            if (explicitStop) client->stop();
            else client.reset();
        });
        EXPECT_LT(took, kRpcAttemptDeadline) << how << ": the stop waited for an attempt's deadline";
        for (auto& f : cut) EXPECT_THROW(f.get(), DeviceQueryClient::Stopped) << how;
        EXPECT_TRUE(*earlierStatus) << how;
        EXPECT_EQ(testing::threadCount(), threadsBefore) << how;

        if (explicitStop) {
            EXPECT_THROW(client->submit([](DeviceQueryClient&) -> asio::awaitable<void> { co_return; }).get(),
                         DeviceQueryClient::Stopped);
            client->stop();  // a second stop is harmless
            client.reset();
        }
        EXPECT_TRUE(waitUntil([&] { return sim.openConnections() == 0; }, 3s)) << how;
        EXPECT_TRUE(waitUntil([&] { return clientSockets.count() == 0; }, 3s)) << how;
    }
}

}  // namespace
}  // namespace tamrix
