#pragma once
// What a Server shares with its connections (internal to the server): the
// pool's I/O context, the set of open connections and the shutdown state.
// Connections hold it, so it outlives a destroyed Server until the last of
// them has ended.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router.hpp"
#include "http/server.hpp"

namespace tamrix::http::detail {

class Connection;

// A warning that may come once per connection (a flood of refused ones):
// at most one line a second, the next one counting those left out.
class WarningLimiter {
public:
    void warn(std::string_view message, const std::string& client, std::string_view detailKey,
              std::int64_t detail);

private:
    std::mutex mu_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::int64_t leftOut_ = 0;
};

struct ServerCore {
    ServerCore(std::shared_ptr<Router> r, ServerOptions o) : router(std::move(r)), options(o) {}

    const std::shared_ptr<Router> router;
    const ServerOptions options;
    boost::asio::io_context io;

    std::mutex mu;
    std::condition_variable drained;  // notified whenever a connection ends
    // Keeps the pool's threads in io.run() while connections may come; let
    // go once shutting down with none left. Guarded by mu.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    bool shuttingDown = false;        // guarded by mu
    std::atomic<bool> stopped{false}; // the pool has stopped: nothing is run on it again
    std::unordered_set<std::shared_ptr<Connection>> conns;  // guarded by mu
    std::size_t served = 0;    // connections counted against the bound
    std::size_t refusing = 0;  // connections being answered 503
    // The listener's own address ("127.0.0.1:8081"), set before the first
    // connection; the program's own pages are those of its origin.
    std::string ownAddress;

    WarningLimiter overloadWarning;
    WarningLimiter silentWarning;

    // Takes an ended connection out of the set. Caller holds mu.
    void removeLocked(const std::shared_ptr<Connection>& c, bool servedConnection);
};

}  // namespace tamrix::http::detail
