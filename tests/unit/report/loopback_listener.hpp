#pragma once
// The listening half of the loopback stand-ins: an acceptor on 127.0.0.1 (any
// free port) and the io_context it runs on, on a thread of its own from
// start() until destruction. Declared after what the served connections use,
// so that it stops before that goes away.
#include <exception>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tamrix::testing {

class LoopbackListener {
public:
    LoopbackListener() {
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(at.protocol());
        acceptor.bind(at);
        acceptor.listen();
    }
    ~LoopbackListener() {
        ioc.stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Runs `acceptLoop` (which takes connections from `acceptor`) on the thread.
    void start(boost::asio::awaitable<void> acceptLoop) {
        boost::asio::co_spawn(ioc, std::move(acceptLoop), [](std::exception_ptr) {});
        thread_ = std::thread([this] { ioc.run(); });
    }
    unsigned short port() const { return acceptor.local_endpoint().port(); }

    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor{ioc};

private:
    std::thread thread_;
};

}  // namespace tamrix::testing
