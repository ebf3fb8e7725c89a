#pragma once
// Sockets inside the lab for the process tests: a one-shot HTTP client, a listener
// that only occupies a port, and a simulated device that answers the
// information query and then falls silent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
