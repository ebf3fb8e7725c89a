/*
 * Runs an HTTP server inside the test process and talks to it over loopback sockets. RunningServer
 * listens on port 0, reads the chosen port back from the listener's address and hands the listener
 * to serve() on an async thread; its destructor shuts the server down before it waits for that
 * thread. HttpClient blocks on one socket and shares one buffer among its reads: bytes a parsed
 * read took beyond its message stay there for the next one, so answers must be read in the order
 * of the requests.
 */
#include "unit/http/test_server.hpp"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace tamrix::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

RunningServer::RunningServer(std::shared_ptr<http::Router> router, http::ServerOptions options)
    : server_(std::make_unique<http::Server>(std::move(router), options)) {
    auto listener = http::listenTcp("127.0.0.1:0");
    if (!listener) throw std::runtime_error(listener.error().message());
    const std::string address = http::listenerAddress(**listener);
    port_ = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
    // The task holds a bare pointer to the server, so it must end before server_ is destroyed.
    served_ = std::async(std::launch::async, [s = server_.get(), l = std::move(*listener)] { return s->serve(l); });
}

RunningServer::~RunningServer() {
    server_->shutdown(std::chrono::seconds(5));
    // After serveResult() the future is no longer valid, and waiting on it would be undefined.
    if (served_.valid()) served_.wait();
}

// get() empties the future, so this can be called once per server, and it blocks until serve()
// returns.
Error RunningServer::serveResult() { return served_.get(); }

struct HttpClient::Impl {
    asio::io_context io;
    tcp::socket socket{io};
    boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(unsigned short port) : impl_(std::make_unique<Impl>()) {
    impl_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

HttpClient::~HttpClient() = default;

http::Response HttpClient::request(std::string_view method, std::string_view target,
                                   std::initializer_list<Header> headers, std::string body, unsigned version) {
    http::Request req;
    req.method_string(method);
    req.target(target);
    req.version(version);
    req.set(bhttp::field::host, "127.0.0.1");
    // set() replaces a field of the same name, so a caller can override Host.
    for (const Header& h : headers) req.set(h.name, h.value);
    // An empty POST or PUT still gets Content-Length: 0.
    if (!body.empty() || method == "POST" || method == "PUT") {
        req.body() = std::move(body);
        req.prepare_payload();
    }
    bhttp::write(impl_->socket, req);
    return readResponse(method == "HEAD");
}

void HttpClient::sendRaw(std::string_view bytes) { asio::write(impl_->socket, asio::buffer(bytes)); }

http::Response HttpClient::readResponse(bool head) {
    bhttp::response_parser<http::Response::body_type> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer may announce a length without sending a body; unskipped, the read would wait
    // for it.
    parser.skip(head);
    bhttp::read(impl_->socket, impl_->buffer, parser);
    return parser.release();
}

std::string HttpClient::readUntilClosed() {
    // Bytes left by an earlier readResponse() come before what the socket still holds.
    std::string text(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
    impl_->buffer.clear();
    char chunk[4096];
    boost::system::error_code ec;
    while (!ec) {
        const auto n = impl_->socket.read_some(asio::buffer(chunk), ec);
        text.append(chunk, n);
    }
    return text;
}

int HttpClient::nativeHandle() { return static_cast<int>(impl_->socket.native_handle()); }

bool HttpClient::closedByServer() {
    if (impl_->buffer.size() != 0) return false;
    char byte;
    boost::system::error_code ec;
    // A byte that arrives here is consumed, so later reads miss it.
    const auto n = impl_->socket.read_some(asio::buffer(&byte, 1), ec);
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

http::Response fetch(unsigned short port, std::string_view method, std::string_view target,
                     std::initializer_list<Header> headers) {
    HttpClient client(port);
    return client.request(method, target, headers);
}

}  // namespace tamrix::testing
