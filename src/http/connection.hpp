#pragma once
// One accepted connection of the server (internal to the server): reads
// requests with deadlines, frames their bodies, hands them to the router and
// writes the answers, keep-alive included. Everything it does runs on its own
// strand of the server's pool; an asynchronous handler's answer is posted
// back onto it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include "http/server_core.hpp"
#include "http/stream.hpp"

namespace tamrix::http::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand>;

class ConnectionStreamWriter;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `served`: counted against the bound; otherwise it is answered 503.
    // `reserved`: on one of the places kept for the program's own pages.
    Connection(std::shared_ptr<ServerCore> core, Socket socket, bool served, bool reserved = false);

    Strand executor() { return socket_.get_executor(); }

    // Each of these runs on the connection's strand.
    void start();             // serve requests until the connection ends
    void refuseOverloaded();  // answer 503 and close
    void closeIfIdle();       // shutdown: close unless a request is in progress

    // Closes the socket at once. Only once the pool has stopped, with the
    // core's mutex held.
    void closeSocketStopped();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using HeadAnswer = boost::beast::http::response<boost::beast::http::empty_body>;

    // False (after ending the connection) when the pool has stopped or the
    // connection has ended; every completion starts with it.
    bool proceed();
    bool markBusy();  // false when shutting down
    bool markIdle();  // false when shutting down
    void end();

    void arm(std::chrono::steady_clock::duration d);
    void disarm();
    void onTimer(std::uint64_t generation);

    void waitForRequest();
    void onFirstBytes(const boost::system::error_code& ec, std::size_t n);
    void beginRequest();
    void readHeader();
    void onHeader();
    void readBody();
    void onBytes(const boost::system::error_code& ec, std::size_t n, bool header);
    void handle();
    void answered(Response res);  // any thread
    void write(Response res);
    void onWritten(const boost::system::error_code& ec);

    // A long-lived answer (connection_stream.cpp): the header, then what
    // its source writes, until either end closes.
    friend class ConnectionStreamWriter;
    void writeStream(Response res);
    void onStreamHeader(const boost::system::error_code& ec);
    void watchStreamClose();
    void queueStreamText(std::string text);
    void writeStreamText();
    void endStream();
    static constexpr std::size_t kStreamReadSize = 512;

    // Refusals: the status answer, an access-log line where the request had
    // begun, then a lingering close.
    void refuseRead(const boost::system::error_code& ec);
    void refuseTimedOut();
    void refuse(unsigned status, std::string_view text, bool logged);
    // 503 {"code":503,"msg":"too many connections"} with Retry-After.
    void refuseBusy(bool logged);
    void sendRefusal();
    void logRefusal(unsigned status) const;
    void linger(const boost::system::error_code& ec);
    void drain();

    std::shared_ptr<ServerCore> core_;
    Socket socket_;
    boost::asio::steady_timer timer_;
    bool served_;  // counted against the bound; guarded by the core's mutex once serving
    const bool reserved_;
    std::string peer_;
    std::string local_;  // the address the client reached
    std::chrono::steady_clock::time_point requestStart_;

    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool head_ = false;
    std::optional<Response> answer_;
    std::optional<HeadAnswer> headAnswer_;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>> headSerializer_;
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> interim_;  // 100 Continue
    std::optional<Response> refusal_;
    std::size_t drained_ = 0;

    std::shared_ptr<StreamSource> streamSource_;
    std::shared_ptr<ConnectionStreamWriter> streamWriter_;
    std::deque<std::string> streamQueue_;
    bool streamWriting_ = false;

    std::atomic<bool> answerTaken_{false};  // the router's answer for the current request arrived
    std::uint64_t timerGeneration_ = 0;
    bool timedOut_ = false;
    bool fresh_ = true;   // no request yet on this connection
    bool busy_ = false;   // a request is in progress; guarded by the core's mutex
    bool ended_ = false;
};

}  // namespace tamrix::http::detail
