#pragma once
// The device query client: one event loop on a small fixed number of
// threads, on which every device query of the process runs as a job.
//
// A job is a coroutine function given the client; it awaits the queries
// (getDeviceInfo, getStatus, getConfig) without holding a thread while a
// device answers. At most `window` jobs run at once; the others wait in the
// order they were submitted. Each query keeps its attempts, pauses and
// per-attempt deadline, the deadline counting from the moment the attempt's
// connect starts, so time spent queued or waiting for a busy loop does not
// fail a healthy device. A running job holds about one socket.
//
// Stopping (stop() or destruction) fails the queued jobs, aborts the
// sockets and timers of the running ones (their coroutine frames are
// destroyed without resuming) and joins the threads. The futures of those
// jobs then hold DeviceQueryClient::Stopped; jobs already finished are
// unaffected.
//
// Never block a loop thread inside a job (no blocking device call, no
// runAndWait, no stop or destruction of the client from its own job).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "json/json.hpp"
#include "rpc/queries.hpp"

namespace tamrix {

class DeviceQueryClient;

namespace device_query_detail {
template <class A>
struct AwaitedValue;
template <class T, class E>
struct AwaitedValue<boost::asio::awaitable<T, E>> {
    using type = T;
};
// What a job function F (DeviceQueryClient& -> awaitable<T>) yields: T.
template <class F>
using JobValue = typename AwaitedValue<std::invoke_result_t<F&, DeviceQueryClient&>>::type;
}  // namespace device_query_detail

struct DeviceQueryClientOptions {
    std::size_t threads = 2;   // threads running the loop (at least 1)
    std::size_t window = 256;  // jobs running at once (at least 1)
};

class DeviceQueryClient {
public:
    using Job = std::function<boost::asio::awaitable<void>(DeviceQueryClient&)>;

    // What the future of a job that never ran, or was cut short, holds.
    class Stopped : public std::runtime_error {
    public:
        Stopped() : std::runtime_error("device query client stopped") {}
    };

    // A snapshot; for tests and benchmarks.
    struct Counters {
        std::size_t queued = 0;    // submitted, waiting for a place in the window
        std::size_t running = 0;   // holding a place in the window
        std::uint64_t started = 0;   // jobs whose coroutine has begun
        std::uint64_t finished = 0;  // jobs that ran to their end (or threw)
    };

    explicit DeviceQueryClient(DeviceQueryClientOptions options = {});
    ~DeviceQueryClient();  // stop()
    DeviceQueryClient(const DeviceQueryClient&) = delete;
    DeviceQueryClient& operator=(const DeviceQueryClient&) = delete;

    // Queues a job; returns at once. The future becomes ready when the job
    // ends: empty, or with the exception the job threw (also logged), or
    // with Stopped. A job that throws frees its place like any other.
    std::future<void> submit(Job job);

    // Queues a job that yields a value: f is a function object taking
    // DeviceQueryClient& and returning boost::asio::awaitable<T>.
    template <class F>
    auto call(F f) -> std::future<device_query_detail::JobValue<F>>;

    // call() and wait for the value, for callers outside the loop (the
    // scanner's probes, tests); refuses (std::logic_error) on a loop thread.
    template <class F>
    auto runAndWait(F f) -> device_query_detail::JobValue<F>;

    // The three queries, to be awaited inside a job.
    boost::asio::awaitable<Result<TamrixGetDeviceInfo>> getDeviceInfo(std::string ip);
    boost::asio::awaitable<Result<json::SharedObject>> getStatus(std::string ip);
    boost::asio::awaitable<Result<json::SharedObject>> getConfig(std::string ip);

    // Idempotent; returns once the threads have ended. Refuses
    // (std::logic_error) on a loop thread.
    void stop();

    Counters counters() const;
    const DeviceQueryClientOptions& options() const { return options_; }
    // The loop's executor, for other coroutines of the program that wait on
    // it (the live stream); they must end before stop().
    boost::asio::any_io_executor executor() const;
    // True on one of this client's loop threads.
    bool onLoopThread() const;

private:
    // One submitted job and whom to tell when it ends; told exactly once,
    // with Stopped if it is dropped before that.
    class Ticket {
    public:
        Ticket(Job job, std::function<void(std::exception_ptr)> onEnd)
            : job_(std::move(job)), onEnd_(std::move(onEnd)) {}
        Ticket(Ticket&& other) noexcept
            : job_(std::move(other.job_)), onEnd_(std::exchange(other.onEnd_, nullptr)) {}
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();
        Job& job() { return job_; }
        void end(std::exception_ptr failure);

    private:
        Job job_;
        std::function<void(std::exception_ptr)> onEnd_;
    };

    void enqueue(Job job, std::function<void(std::exception_ptr)> onEnd);
    void launchLocked(Ticket ticket);
    boost::asio::awaitable<void> runJob(Ticket ticket);
    void jobEnded();

    struct Loop;  // the io_context and the guard that keeps it running

    const DeviceQueryClientOptions options_;
    std::unique_ptr<Loop> loop_;
    std::vector<std::thread> threads_;

    mutable std::mutex mu_;  // guards the fields below and posting to the loop
    std::deque<Ticket> queue_;
    std::size_t running_ = 0;
    bool stopped_ = false;

    std::mutex stopMu_;  // one stop at a time
    std::atomic<std::uint64_t> started_{0};
    std::atomic<std::uint64_t> finished_{0};
};

// ---- template members ----

template <class F>
auto DeviceQueryClient::call(F f) -> std::future<device_query_detail::JobValue<F>> {
    using T = device_query_detail::JobValue<F>;
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // The job stores the value; the end of the job fulfils the promise, so
    // a value and a failure can never both be set.
    auto value = std::make_shared<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>>();
    Job job = [f = std::move(f), value](DeviceQueryClient& client) mutable -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
            co_await f(client);
            value->emplace(true);
        } else {
            value->emplace(co_await f(client));
        }
    };
    auto onEnd = [promise, value](std::exception_ptr failure) {
        if (failure || !value->has_value()) {
            promise->set_exception(failure ? failure : std::make_exception_ptr(Stopped()));
        } else if constexpr (std::is_void_v<T>) {
            promise->set_value();
        } else {
            promise->set_value(std::move(**value));
        }
    };
    enqueue(std::move(job), std::move(onEnd));
    return future;
}

template <class F>
auto DeviceQueryClient::runAndWait(F f) -> device_query_detail::JobValue<F> {
    if (onLoopThread()) throw std::logic_error("runAndWait called on a device query loop thread");
    return call(std::move(f)).get();
}

}  // namespace tamrix
