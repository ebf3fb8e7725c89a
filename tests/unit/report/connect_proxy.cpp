#include "connect_proxy.hpp"

#include <charconv>
#include <mutex>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "loopback_listener.hpp"

namespace tamrix::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Copies one direction until a read or write fails; the end of the stream arrives as an exception
// too and ends the loop. Both pumps share the sockets, which live until the second one is done.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::vector<char> chunk(16384);
    try {
        for (;;) {
            std::size_t n = co_await from->async_read_some(asio::buffer(chunk), asio::use_awaitable);
            co_await asio::async_write(*to, asio::buffer(chunk.data(), n), asio::use_awaitable);
        }
    } catch (const std::exception&) {
    }
    boost::system::error_code ignored;
    // Closes only the sending side, because the other pump may still be carrying data the opposite
    // way.
    to->shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct ConnectProxy::Impl {
    mutable std::mutex mu;
    std::vector<std::string> seen;
    LoopbackListener listener;

    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> client) {
        try {
            asio::streambuf head;
            co_await asio::async_read_until(*client, head, "\r\n\r\n", asio::use_awaitable);
            std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
            // "CONNECT host:port HTTP/1.1"
            auto sp1 = text.find(' ');
            auto sp2 = text.find(' ', sp1 + 1);
            if (text.rfind("CONNECT ", 0) != 0 || sp2 == std::string::npos) co_return;
            std::string target = text.substr(sp1 + 1, sp2 - sp1 - 1);
            {
                std::lock_guard lock(mu);
                seen.push_back(target);
            }
            unsigned short port = 0;
            auto colon = target.rfind(':');
            std::from_chars(target.data() + colon + 1, target.data() + target.size(), port);

            auto upstream = std::make_shared<tcp::socket>(listener.ioc);
            co_await upstream->async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
            std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            co_await asio::async_write(*client, asio::buffer(ok), asio::use_awaitable);
            head.consume(text.find("\r\n\r\n") + 4);
            if (head.size() > 0) co_await asio::async_write(*upstream, head.data(), asio::use_awaitable);
            asio::co_spawn(listener.ioc, pump(client, upstream), asio::detached);
            asio::co_spawn(listener.ioc, pump(upstream, client), asio::detached);
        } catch (const std::exception&) {
        }
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(co_await listener.acceptor.async_accept(asio::use_awaitable));
            asio::co_spawn(listener.ioc, serve(socket), asio::detached);
        }
    }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) { impl_->listener.start(impl_->acceptLoop()); }

ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->listener.port()); }

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

}  // namespace tamrix::testing
