#pragma once
// A hostile "device" on a free 127.x.y.z:80: it reads each request and
// answers with the same bytes, written as given (status line, headers and
// body framed however the test likes), then closes. One connection at a
// time, on its own thread; plain blocking sockets so that the bytes on the
// wire are exactly the test's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

#include "simulator.hpp"

namespace tamrix::testing {

class RawDevice {
public:
    explicit RawDevice(std::string response) : response_(std::move(response)) {
        auto address = devsim::Simulator::freeLoopbackAddress();
        if (!address) throw std::runtime_error(address.error().message());
        address_ = *address;
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(80);
        ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 16) != 0) {
            ::close(listener_);
            throw std::runtime_error("cannot listen on " + address_ + ":80");
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~RawDevice() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    const std::string& address() const { return address_; }
    std::size_t requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            if (readRequest(fd)) {
                ++requests_;
                // The client may hang up part-way (that is what a size limit
                // does); that ends the write.
                for (std::size_t sent = 0; sent < response_.size();) {
                    const ssize_t n = ::send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            ::close(fd);
        }
    }

    // Reads the header block and as many body bytes as it announces.
    static bool readRequest(int fd) {
        std::string in;
        char buf[4096];
        std::size_t want = std::string::npos;
        while (want == std::string::npos || in.size() < want) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return false;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<std::size_t>(n));
            const auto end = in.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                std::size_t length = 0;
                const auto at = in.find("Content-Length: ");
                if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
                want = end + 4 + length;
            }
        }
        return true;
    }

    std::string response_;
    std::string address_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> requests_{0};
    std::thread thread_;
};

}  // namespace tamrix::testing
