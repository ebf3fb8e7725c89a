// The device query client: a fixed pool of threads running one io_context,
// a FIFO of jobs waiting for a place in the window, and the stop that tears
// both down.
#include "rpc/device_query_client.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "log/log.hpp"
#include "rpc/queries_async.hpp"

namespace tamrix {
namespace {

namespace asio = boost::asio;

// Which client's loop the current thread runs, if any.
thread_local const DeviceQueryClient* tLoopOwner = nullptr;

DeviceQueryClientOptions sane(DeviceQueryClientOptions o) {
    o.threads = std::max<std::size_t>(o.threads, 1);
    o.window = std::max<std::size_t>(o.window, 1);
    return o;
}

}  // namespace

struct DeviceQueryClient::Loop {
    explicit Loop(std::size_t threads) : ioc(static_cast<int>(threads)), work(ioc.get_executor()) {}
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work;
};

DeviceQueryClient::Ticket::~Ticket() {
    if (onEnd_) end(std::make_exception_ptr(Stopped()));
}

void DeviceQueryClient::Ticket::end(std::exception_ptr failure) {
    if (auto onEnd = std::exchange(onEnd_, nullptr)) onEnd(failure);
}

DeviceQueryClient::DeviceQueryClient(DeviceQueryClientOptions options)
    : options_(sane(options)), loop_(std::make_unique<Loop>(options_.threads)) {
    try {
        for (std::size_t i = 0; i < options_.threads; ++i) {
            threads_.emplace_back([this] {
                tLoopOwner = this;
                // Jobs contain their own faults; this only keeps a thread
                // alive should anything else escape a handler.
                for (;;) {
                    try {
                        loop_->ioc.run();
                        return;
                    } catch (const std::exception& e) {
                        log::error("device query loop fault", {{"error", e.what()}});
                    } catch (...) {
                        log::error("device query loop fault", {{"error", "unknown fault"}});
                    }
                }
            });
        }
    } catch (...) {
        stop();
        throw;
    }
}

DeviceQueryClient::~DeviceQueryClient() {
    try {
        stop();
    } catch (const std::exception& e) {
        log::error("device query client destroyed on its own loop", {{"error", e.what()}});
    }
}

std::future<void> DeviceQueryClient::submit(Job job) {
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> future = promise->get_future();
    enqueue(std::move(job), [promise](std::exception_ptr failure) {
        if (failure) promise->set_exception(failure);
        else promise->set_value();
    });
    return future;
}

void DeviceQueryClient::enqueue(Job job, std::function<void(std::exception_ptr)> onEnd) {
    // Declared before the lock: if refused, it reports Stopped after the
    // lock is released.
    Ticket ticket(std::move(job), std::move(onEnd));
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (running_ < options_.window) {
        ++running_;
        launchLocked(std::move(ticket));
    } else {
        queue_.push_back(std::move(ticket));
    }
}

// Always through the queue of the loop, never inline: the caller may be a
// job that is just ending, and holds mu_.
void DeviceQueryClient::launchLocked(Ticket ticket) {
    asio::io_context& ioc = loop_->ioc;
    asio::post(ioc, [this, &ioc, ticket = std::move(ticket)]() mutable {
        // Each job on a strand of its own: its steps never run at once,
        // whatever thread picks them up.
        asio::co_spawn(asio::make_strand(ioc), runJob(std::move(ticket)), asio::detached);
    });
}

asio::awaitable<void> DeviceQueryClient::runJob(Ticket ticket) {
    started_.fetch_add(1, std::memory_order_relaxed);
    std::exception_ptr failure;
    try {
        co_await ticket.job()(*this);
    } catch (const std::exception& e) {
        failure = std::current_exception();
        log::error("device query job failed", {{"error", e.what()}});
    } catch (...) {
        failure = std::current_exception();
        log::error("device query job failed", {{"error", "unknown fault"}});
    }
    finished_.fetch_add(1, std::memory_order_relaxed);
    jobEnded();
    ticket.end(failure);
}

void DeviceQueryClient::jobEnded() {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    --running_;
    if (queue_.empty()) return;
    Ticket next = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    launchLocked(std::move(next));
}

void DeviceQueryClient::stop() {
    if (onLoopThread()) throw std::logic_error("device query client stopped from its own loop thread");
    std::lock_guard stopLock(stopMu_);
    std::deque<Ticket> dropped;
    {
        std::lock_guard lock(mu_);
        if (!loop_) return;  // stopped before
        stopped_ = true;
        dropped.swap(queue_);
    }
    dropped.clear();  // each one reports Stopped

    loop_->work.reset();
    loop_->ioc.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    // Destroying the loop destroys the frames of the jobs that were still
    // running, without resuming them: their sockets and timers close and
    // their tickets report Stopped.
    std::unique_ptr<Loop> loop;
    {
        std::lock_guard lock(mu_);
        loop = std::move(loop_);
    }
    loop.reset();
    std::lock_guard lock(mu_);
    running_ = 0;
}

DeviceQueryClient::Counters DeviceQueryClient::counters() const {
    std::lock_guard lock(mu_);
    return Counters{queue_.size(), running_, started_.load(std::memory_order_relaxed),
                    finished_.load(std::memory_order_relaxed)};
}

bool DeviceQueryClient::onLoopThread() const { return tLoopOwner == this; }

asio::awaitable<Result<TamrixGetDeviceInfo>> DeviceQueryClient::getDeviceInfo(std::string ip) {
    return TamrixLanRpcGetDeviceInfoAsync(std::move(ip));
}

asio::awaitable<Result<json::SharedObject>> DeviceQueryClient::getStatus(std::string ip) {
    return TamrixLanRpcGetStatusAsync(std::move(ip));
}

asio::awaitable<Result<json::SharedObject>> DeviceQueryClient::getConfig(std::string ip) {
    return TamrixLanRpcGetConfigAsync(std::move(ip));
}

boost::asio::any_io_executor DeviceQueryClient::executor() const { return loop_->ioc.get_executor(); }

}  // namespace tamrix
