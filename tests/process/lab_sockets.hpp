#pragma once
// Sockets inside the lab for the process tests: a one-shot HTTP client and
// the executable's API through it, a listener that only occupies a port, a
// simulated device that can be unplugged, and one that answers the
// information query and then falls silent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::devsim {
class Simulator;
}

namespace tamrix::process_testing {

struct HttpReply {
    int status = 0;  // 0: no valid reply
    std::string headers;  // the status line and header lines, each ending in CRLF
    std::string body;
};

// GET `path` from host:port (named so in Host) with "Connection: close";
// reads until the server closes the connection.
HttpReply httpGet(const std::string& host, int port, const std::string& path);
// Any method, with a body of `contentType` (none when empty).
HttpReply httpRequest(const std::string& host, int port, const std::string& method, const std::string& path,
                      const std::string& contentType = {}, const std::string& body = {});
// The request's bytes as given.
HttpReply httpExchange(const std::string& host, int port, const std::string& request);

// The executable's API on 127.0.0.1:8081: the "data" of the answer to a GET
// of `path`, or of a PUT of `body` as JSON; throws unless the answer is 200.
nlohmann::json apiData(const std::string& path);
nlohmann::json apiPut(const std::string& path, const nlohmann::json& body);
// GET /api/devices/states: device id -> its state.
nlohmann::json deviceStates();
// The device is in `states`, checked, and online.
bool checkedAndOnline(const nlohmann::json& states, const std::string& id);

// Polls `done` every `every` until it holds (true) or `limit` has passed.
bool waitFor(std::chrono::seconds limit, const std::function<bool()>& done,
             std::chrono::milliseconds every = std::chrono::seconds(1));

// The id of the simulator's relay at `address`.
std::string simulatedIdAt(const std::string& address);

// The simulator's relay at `address` (port 80), with a simulator of its own
// so that it can be unplugged alone; plugged in from the start.
class SimulatedDevice {
public:
    explicit SimulatedDevice(std::string address);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    void plugIn();
    void unplug();
    std::string id() const { return simulatedIdAt(address_); }

private:
    std::string address_;
    std::unique_ptr<devsim::Simulator> sim_;
};

// A TCP socket bound and listening on host:port; closed on destruction.
class PortHolder {
public:
    PortHolder(const std::string& host, int port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    int fd_ = -1;
};

// An HTTP server on address:80 that answers "Tamrix.GetDeviceInfo" with the
// identity of device `reportedId` and leaves every other request unanswered
// until it is destroyed, as a device that stops answering mid-refresh.
class StallingDevice {
public:
    StallingDevice(const std::string& address, std::string reportedId);
    ~StallingDevice();
    StallingDevice(const StallingDevice&) = delete;
    StallingDevice& operator=(const StallingDevice&) = delete;

    // Waits until the device has answered `count` information queries.
    bool waitForInfoAnswers(int count, std::chrono::seconds limit);

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    std::string reportedId_;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable answered_;
    int infoAnswers_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tamrix::process_testing
