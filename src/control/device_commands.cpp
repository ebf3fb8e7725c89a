#include "control/device_commands.hpp"

#include <utility>

#include "log/log.hpp"
#include "rpc/rpc_async.hpp"

namespace tamrix::control {
namespace {

namespace asio = boost::asio;

// What the page shows when a device did not take a command. The transport's
// own text follows, for the technician.
CommandOutcome failed(const Error& err) {
    const std::string& text = err.message();
    CommandOutcome out;
    if (text.starts_with("device returned non-200 status")) {
        out.code = 502;
        out.message = "the device refused the command: " + text;
    } else if (text.starts_with("error decoding response from device")) {
        out.code = 502;
        out.message = "the device's answer could not be read: " + text;
    } else {
        out.code = 504;
        out.message = "the device did not answer: " + text;
    }
    return out;
}

}  // namespace

// The job's hold on its device's turn: ends it on every way out, answering
// 503 if the job is dropped (the client stops) before it answered. The turn
// is given back before the answer goes out, so the answer is the last thing
// a command does with its DeviceCommands: whoever receives it finds the
// command no longer pending, and may destroy the DeviceCommands once every
// answer is in.
class DeviceCommands::Turn {
public:
    Turn(DeviceCommands& owner, std::string deviceId, std::shared_ptr<Queued> q)
        : owner_(owner), deviceId_(std::move(deviceId)), q_(std::move(q)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (ended_) return;
        CommandOutcome out;
        out.code = 503;
        out.message = "the program is stopping";
        end(std::move(out));
    }
    const Queued& queued() const { return *q_; }
    const std::string& deviceId() const { return deviceId_; }
    void answer(CommandOutcome out) { end(std::move(out)); }

private:
    void end(CommandOutcome out) {
        ended_ = true;
        auto done = std::exchange(q_->done, nullptr);
        owner_.finished(deviceId_);
        if (done) done(std::move(out));
    }

    DeviceCommands& owner_;
    std::string deviceId_;
    std::shared_ptr<Queued> q_;
    bool ended_ = false;
};

DeviceCommands::DeviceCommands(Inventory& inventory, DeviceQueryClient& client, history::History* history)
    : inventory_(inventory), client_(client), history_(history) {}

bool DeviceCommands::submit(const std::string& deviceId, const std::string& ip, DeviceCommand command,
                            std::string source, std::function<void(CommandOutcome)> done) {
    bool first = false;
    {
        std::lock_guard lock(mu_);
        auto& queue = queues_[deviceId];
        if (queue.size() >= kPerDevice || total_ >= kInFlight) {
            if (queue.empty()) queues_.erase(deviceId);
            return false;
        }
        queue.push_back(std::make_shared<Queued>(Queued{ip, std::move(command), std::move(source), std::move(done)}));
        ++total_;
        first = queue.size() == 1;
    }
    if (first) start(deviceId);
    return true;
}

std::size_t DeviceCommands::pending() const {
    std::lock_guard lock(mu_);
    return total_;
}

void DeviceCommands::start(const std::string& deviceId) {
    std::shared_ptr<Queued> next;
    {
        std::lock_guard lock(mu_);
        const auto it = queues_.find(deviceId);
        if (it == queues_.end() || it->second.empty()) return;
        next = it->second.front();
    }
    auto turn = std::make_shared<Turn>(*this, deviceId, std::move(next));
    (void)client_.submit([this, turn = std::move(turn)](DeviceQueryClient& client) mutable -> asio::awaitable<void> {
        // The turn ends with this frame, whether it runs to its end or is dropped.
        auto held = std::move(turn);
        CommandOutcome outcome = co_await send(client, held->deviceId(), held->queued());
        recordEvent(held->deviceId(), held->queued(), outcome);
        held->answer(std::move(outcome));
    });
}

void DeviceCommands::finished(const std::string& deviceId) {
    bool more = false;
    {
        std::lock_guard lock(mu_);
        const auto it = queues_.find(deviceId);
        if (it == queues_.end() || it->second.empty()) return;
        it->second.pop_front();
        --total_;
        if (it->second.empty()) queues_.erase(it);
        else more = true;
    }
    if (more) start(deviceId);
}

asio::awaitable<CommandOutcome> DeviceCommands::send(DeviceQueryClient& client, const std::string& deviceId,
                                                     const Queued& q) {
    json::Value result;
    std::optional<std::string> rpcError;
    const ReplyDecoder decoder{[&](const json::Value& reply) -> MaybeError {
        if (const auto e = reply.find("error"); e != reply.end() && e->is_object()) {
            const auto m = e->find("message");
            rpcError = m != e->end() && m->is_string() ? m->get<std::string>() : std::string("error ") + e->dump();
            return std::nullopt;
        }
        rpcError.reset();
        const auto r = reply.find("result");
        result = r != reply.end() ? *r : json::Value();
        return std::nullopt;
    }};
    if (auto err = co_await TamrixRpcAsync(q.ip, q.command.rpcMethod, &q.command.rpcParams, ResultTarget(decoder)))
        co_return failed(*err);
    if (rpcError) {
        CommandOutcome out;
        out.code = 502;
        out.message = "the device refused the command: " + *rpcError;
        co_return out;
    }

    CommandOutcome out;
    out.result = std::move(result);
    auto status = co_await client.getStatus(q.ip);
    if (status) {
        out.status = *status;
        // As a refresh stores it: the configuration stays as it was.
        if (auto err = inventory_.DbDeviceUpdateStatusSetting(deviceId, out.status, nullptr))
            log::error("cannot store the status after a command", {{"device_id", deviceId}, {"error", *err}});
    }
    co_return out;
}

void DeviceCommands::recordEvent(const std::string& deviceId, const Queued& q, const CommandOutcome& outcome) {
    if (!history_) return;
    history::Event e;
    e.time = history::toMillis(Timestamp::now());
    e.deviceId = deviceId;
    e.kind = history::EventKind::Command;
    e.details = json::Value::object();
    e.details["component"] = q.command.component;
    e.details["method"] = q.command.method;
    json::Value params = q.command.rpcParams;
    params.erase("id");
    e.details["params"] = std::move(params);
    e.details["outcome"] = outcome.code == 200 ? std::string("done") : outcome.message;
    e.details["source"] = q.source;
    history_->record(std::move(e));
}

}  // namespace tamrix::control
