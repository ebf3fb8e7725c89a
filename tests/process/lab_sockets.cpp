/*
 * Gives the process tests both ends of a connection, using blocking sockets and short polls. On
 * the client side each request becomes one exchange over a fresh connection, and the API helpers
 * unwrap its JSON or throw. On the server side a stalling device runs an accept thread that starts
 * one thread per connection; they share a stop flag and an answer count guarded by a mutex. A
 * socket belongs to the network namespace of the thread that makes it, so callers must already be
 * in the lab.
 */
#include "process/lab_sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <stdexcept>

#include "profiles.hpp"
#include "rpc/queries.hpp"
#include "simulator.hpp"

namespace tamrix::process_testing {

namespace {

sockaddr_in socketAddress(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + host);
    return addr;
}

int listenOn(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a port be bound again while old connections on it linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in addr = socketAddress(host, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // The reason is copied out before close(), which may overwrite errno.
        const std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("listen on " + host + ":" + std::to_string(port) + ": " + reason);
    }
    return fd;
}

// Waits up to `ms` for `fd` to become readable; false on time-out.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // Also true on hang-up or socket error, which the caller's next call on the socket then
    // reports; a failed poll counts as not readable.
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

HttpReply httpGet(const std::string& host, int port, const std::string& path) {
    return httpRequest(host, port, "GET", path);
}

HttpReply httpRequest(const std::string& host, int port, const std::string& method, const std::string& path,
                      const std::string& contentType, const std::string& body) {
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n";
    if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
    // A PUT with an empty body still announces a length of 0, while a GET without a body sends no
    // length.
    if (!body.empty() || method != "GET") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return httpExchange(host, port, request);
}

HttpReply httpExchange(const std::string& host, int port, const std::string& request) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = socketAddress(host, port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return reply;
    }
    // A short send counts as failure and leaves status 0. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return reply;
    }
    std::string raw;
    char buffer[4096];
    // Generous: a detail request may wait for a silent device for ~10 s.
    while (readable(fd, 60000)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the server closing, which marks the end of the reply; an error ends the loop
        // too, keeping what has arrived. The time-out applies to each wait, not to the whole
        // reply.
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and is three characters long, hence at
    // least 12 bytes.
    if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() >= 12) reply.status = std::stoi(raw.substr(9, 3));
    if (auto end = raw.find("\r\n\r\n"); end != std::string::npos) {
        // The +2 keeps the CRLF of the last header line; the body starts after all four bytes of
        // the separator.
        reply.headers = raw.substr(0, end + 2);
        reply.body = raw.substr(end + 4);
    }
    return reply;
}

namespace {

nlohmann::json dataOf(const std::string& what, const HttpReply& r) {
    if (r.status != 200) throw std::runtime_error(what + " answered " + std::to_string(r.status) + ": " + r.body);
    return nlohmann::json::parse(r.body)["data"];
}

}  // namespace

nlohmann::json apiData(const std::string& path) { return dataOf(path, httpGet("127.0.0.1", 8081, path)); }

nlohmann::json apiPut(const std::string& path, const nlohmann::json& body) {
    return dataOf("PUT " + path, httpRequest("127.0.0.1", 8081, "PUT", path, "application/json", body.dump()));
}

nlohmann::json deviceStates() { return apiData("/api/devices/states"); }

bool checkedAndOnline(const nlohmann::json& states, const std::string& id) {
    // The contains() test must come first: operator[] on a const object has undefined behaviour
    // for a missing key.
    return states.contains(id) && states[id]["checked"] == true && states[id]["state"] == "online";
}

bool waitFor(std::chrono::seconds limit, const std::function<bool()>& done, std::chrono::milliseconds every) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the clock, so the condition is tried at least once even with a limit of
        // zero. The total wait can exceed the limit by one pause plus the time the condition
        // itself takes.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(every);
    }
}

std::string simulatedIdAt(const std::string& address) {
    // Builds a throw-away model just for its id, so the id is available while the device is
    // unplugged.
    return ExtractHexID(devsim::DeviceModel("relay2pm", address).id());
}

SimulatedDevice::SimulatedDevice(std::string address) : address_(std::move(address)) { plugIn(); }

// Defined here because the header only forward-declares Simulator, and unique_ptr needs the
// complete type to delete it.
SimulatedDevice::~SimulatedDevice() = default;

void SimulatedDevice::plugIn() {
    sim_.reset();  // its port free again first
    sim_ = std::make_unique<devsim::Simulator>();
    if (auto e = sim_->add(address_, devsim::DeviceSetup{})) throw std::runtime_error(e->message());
    sim_->start();
}

void SimulatedDevice::unplug() { sim_.reset(); }

PortHolder::PortHolder(const std::string& host, int port) : fd_(listenOn(host, port)) {}

PortHolder::~PortHolder() { ::close(fd_); }

StallingDevice::StallingDevice(const std::string& address, std::string reportedId)
    : listenFd_(listenOn(address, 80)), reportedId_(std::move(reportedId)) {
    // Started in the body, once all members the thread uses are constructed.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

StallingDevice::~StallingDevice() {
    // The order matters: with the flag set, the acceptor ends and can no longer add to threads_,
    // so the loop joins a settled list. The listening socket is closed last, when no thread polls
    // it.
    stopping_ = true;
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listenFd_);
}

bool StallingDevice::waitForInfoAnswers(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    // The count runs from construction, so answers given before this call also satisfy it.
    return answered_.wait_for(lock, limit, [&] { return infoAnswers_ >= count; });
}

void StallingDevice::acceptLoop() {
    while (!stopping_) {
        // The 100 ms poll bounds how long the destructor waits for this loop to see the stop flag.
        if (!readable(listenFd_, 100)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) threads_.emplace_back([this, fd] { serve(fd); });
    }
}

// Reads requests one after another on a kept-alive connection; answers the
// information query, then stops answering and holds the connection.
void StallingDevice::serve(int fd) {
    std::string pending;
    bool silent = false;
    char buffer[4096];
    while (!stopping_) {
        if (!readable(fd, 100)) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // Once silent, input is still read and dropped, so that the peer closing the connection is
        // noticed.
        if (silent) continue;
        pending.append(buffer, static_cast<std::size_t>(n));

        const auto headerEnd = pending.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        std::string headers = pending.substr(0, headerEnd);
        // Header names are case-insensitive, so the search runs on a lower-case copy.
        for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t length = 0;
        // The leading CRLF ties the match to the start of a header line, not to the tail of a
        // longer name.
        constexpr std::string_view kLength = "\r\ncontent-length:";
        if (auto at = headers.find(kLength); at != std::string::npos)
            length = std::stoul(headers.substr(at + kLength.size()));
        // A request may arrive in pieces: with the separator at 100 and a length of 20, nothing is
        // handled before 124 bytes are there.
        if (pending.size() < headerEnd + 4 + length) continue;
        const std::string body = pending.substr(headerEnd + 4, length);
        pending.erase(0, headerEnd + 4 + length);

        if (body.find("Tamrix.GetDeviceInfo") == std::string::npos) {
            // Silence belongs to this connection alone; a new one is again answered until its
            // first other query.
            silent = true;
            continue;
        }
        const std::string result = R"({"id":1,"src":"lab","result":{"id":"labdevice-)" + reportedId_ +
                                   R"(","model":"LAB-1","gen":2,"app":"Lab"}})";
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(result.size()) + "\r\n\r\n" + result;
        ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        {
            // Counted after the send, so a waiting test wakes only once the reply has been handed
            // to the socket.
            std::lock_guard lock(mu_);
            ++infoAnswers_;
        }
        answered_.notify_all();
    }
    ::close(fd);
}

}  // namespace tamrix::process_testing
