#pragma once
// A fleet of simulated devices: one HTTP listener per address, each
// answering POST /rpc as its profile and mode say. Runs on one background
// thread; every member function may be called from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "device_setup.hpp"

namespace tamrix::devsim {

struct RequestRecord {
    std::chrono::system_clock::time_point time;
    std::string address;
    std::string method;  // the JSON-RPC method, "-" when the body names none
    std::string body;    // exactly as received
    std::string host;         // the Host header
    std::string contentType;  // the Content-Type header
    std::string authorization;  // the Authorization header (empty when none)
    Mode mode = Mode::Normal;
};

class Simulator {
public:
    Simulator();
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds address:port now (so a clash is reported here) and serves it once
    // started. The address must be an IP literal; the error keeps the
    // platform code (e.g. address in use).
    MaybeError add(const std::string& address, const DeviceSetup& setup, std::uint16_t port = 80);
    // Adds a device on a random unused 127.x.y.z address and returns it; lets
    // tests run side by side without agreeing on addresses.
    Result<std::string> addOnFreeLoopback(const DeviceSetup& setup, std::uint16_t port = 80);
    // A random 127.x.y.z address where nothing listens on port.
    static Result<std::string> freeLoopbackAddress(std::uint16_t port = 80);

    // One line per request: local time, address, method, body.
    void setLog(std::function<void(std::string_view line)> sink);

    void start();
    void stop();  // closes every listener and connection; final

    std::vector<RequestRecord> requests(std::string_view address = {}) const;
    std::size_t connectionsAccepted(std::string_view address) const;
    int openConnections() const;
    int peakConnections() const;
    void resetPeak();
    // The nonce of a protected device is used up: its next answer gets a new
    // one with stale=true. Returns once done.
    void expireNonce(std::string_view address);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The log line for one request, without a line feed.
std::string formatLogLine(const RequestRecord& r);

}  // namespace tamrix::devsim
