/*
 * Runs an HTTPS server on one background thread, with a coroutine that accepts connections and
 * another for each connection. The constructor loads the certificate, binds and listens before it
 * starts the thread, so port() and url() work as soon as it returns. Each accepted connection is
 * counted and handed to serve, which records every request and then answers it. The test's thread
 * reads the records and the count through a mutex shared with the server thread.
 */
#include "https_receiver.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace tamrix::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

struct HttpsReceiver::Impl {
    // Declared before the io_context: coroutine frames still pending when the
    // io_context goes away hold streams that use it.
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    Responder respond;
    mutable std::mutex mu;
    std::vector<ReceivedRequest> received;
    std::size_t accepted = 0;
    std::thread thread;

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        try {
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            // Lives across the loop because a read may take in bytes beyond the current message;
            // those begin the next request on the connection.
            beast::flat_buffer buffer;
            for (;;) {
                bhttp::request<bhttp::string_body> req;
                co_await bhttp::async_read(stream, buffer, req, asio::use_awaitable);
                {
                    // Recorded before the answer is written, so a client that has its response
                    // finds its request in requests(). The block releases the mutex before the
                    // coroutine suspends.
                    std::lock_guard lock(mu);
                    received.push_back({std::string(req.method_string()), std::string(req.target()),
                                        std::string(req[bhttp::field::content_type]), req.body()});
                }
                bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
                // Runs on the server thread without the mutex, and may change the status, headers
                // and body of the default 200.
                if (respond) respond(req, res);
                res.keep_alive(req.keep_alive());
                // Must follow the responder: it sets Content-Length from the final body.
                res.prepare_payload();
                co_await bhttp::async_write(stream, res, asio::use_awaitable);
                if (!res.keep_alive()) break;
            }
        } catch (const std::exception&) {
            // a client that gives up (failed verification, closed connection)
        }
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            {
                std::lock_guard lock(mu);
                // Counted before the handshake, so a client that rejects the certificate adds to
                // connections() but not to requests().
                ++accepted;
            }
            asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
        }
    }
};

HttpsReceiver::HttpsReceiver(const ServerIdentity& identity, Responder respond) : impl_(std::make_unique<Impl>()) {
    impl_->respond = std::move(respond);
    impl_->tls.use_certificate_chain(asio::buffer(identity.certPem));
    impl_->tls.use_private_key(asio::buffer(identity.keyPem), asio::ssl::context::pem);
    // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->ioc, impl_->acceptLoop(), [](std::exception_ptr) {});
    // Started after acceptLoop is queued; with no work pending, run() would return at once.
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

HttpsReceiver::~HttpsReceiver() {
    // Makes run() return without waiting for open connections. The join must come before impl_ is
    // destroyed, since the thread uses it.
    impl_->ioc.stop();
    impl_->thread.join();
}

unsigned short HttpsReceiver::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpsReceiver::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<ReceivedRequest> HttpsReceiver::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received;
}

}  // namespace tamrix::testing

namespace tamrix::testing {
std::size_t HttpsReceiver::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}
}  // namespace tamrix::testing
