#pragma once
// Sends commands to devices: one at a time per device, in the order they
// came, at most kPerDevice waiting or in flight per device and kInFlight in
// all. After the device accepts a command its status is asked again and
// stored in the inventory, and the command is recorded in the history.
// Every command is a job of the device query client: none holds a thread
// while the device answers. Those jobs refer to this object, to the
// inventory and to the history until they end: the client is stopped (its
// jobs ended) before any of them is destroyed. A command's answer is the
// last thing its job does here.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/command.hpp"
#include "history/history.hpp"
#include "inventory/inventory.hpp"
#include "json/json.hpp"
#include "rpc/device_query_client.hpp"

namespace tamrix::control {

inline constexpr std::size_t kPerDevice = 4;
inline constexpr std::size_t kInFlight = 64;

struct CommandOutcome {
    // 200 accepted; 502 the device refused it (a JSON-RPC error or another
    // HTTP status); 504 the device did not answer; 503 the program stops.
    int code = 200;
    std::string message;
    json::Value result;         // the device's result (200 only)
    json::SharedObject status;  // its fresh status (200 only; null when that query failed)
};

class DeviceCommands {
public:
    // The history may be null (a site without one).
    DeviceCommands(Inventory& inventory, DeviceQueryClient& client, history::History* history);
    DeviceCommands(const DeviceCommands&) = delete;
    DeviceCommands& operator=(const DeviceCommands&) = delete;

    // Queues the command for the device at its address; false (and nothing
    // queued) when a limit is reached. `done` is called exactly once, on a
    // loop thread of the client (or on the thread that stops it).
    // `source` says where it came from ("page" or "api"), for the history.
    bool submit(const std::string& deviceId, const std::string& ip, DeviceCommand command, std::string source,
                std::function<void(CommandOutcome)> done);

    // Commands queued or in flight, in all.
    std::size_t pending() const;

private:
    struct Queued {
        std::string ip;
        DeviceCommand command;
        std::string source;
        std::function<void(CommandOutcome)> done;
    };
    class Turn;
    void start(const std::string& deviceId);
    void finished(const std::string& deviceId);
    void recordEvent(const std::string& deviceId, const Queued& q, const CommandOutcome& outcome);
    boost::asio::awaitable<CommandOutcome> send(DeviceQueryClient& client, const std::string& deviceId, const Queued& q);

    Inventory& inventory_;
    DeviceQueryClient& client_;
    history::History* history_;
    mutable std::mutex mu_;
    std::map<std::string, std::deque<std::shared_ptr<Queued>>, std::less<>> queues_;  // front: in flight
    std::size_t total_ = 0;
};

}  // namespace tamrix::control
