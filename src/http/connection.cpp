#include "http/connection.hpp"

#include <ctime>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>

#include "common/duration_text.hpp"
#include "http/browser_guard.hpp"
#include "http/transfer_coding.hpp"

namespace tamrix::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Limits on what one request may carry; a larger one is refused. The header
// limit leaves room for the cookies a browser sends to every port of the host.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

// Bytes asked of the socket per read; an idle connection holds a buffer of
// the small size only.
constexpr std::size_t kIdleReadSize = 512;
constexpr std::size_t kReadSize = 64 * 1024;

// A refusal's answer must be written within this; the client's further bytes
// are then discarded for a short while (or up to a size) before the close, so
// that the close does not reset the connection before the answer is read.
constexpr std::chrono::seconds kRefusalWriteTimeout{5};
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// Sent with every answer: a browser takes each as the type it names, never
// as a script or page guessed from its bytes.
void markNoSniff(bhttp::fields& f) { f.set("X-Content-Type-Options", "nosniff"); }

std::string addressText(const tcp::endpoint& e) {
    const std::string a = e.address().to_string();
    return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

std::string httpDate() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> core, Socket socket, bool served, bool reserved)
    : core_(std::move(core)),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      served_(served),
      reserved_(served && reserved) {
    error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    if (!ec) peer_ = remote.address().to_string();
    const auto local = socket_.local_endpoint(ec);
    if (!ec) local_ = addressText(local);
    // A refused connection is in progress until it closes.
    busy_ = !served;
}

bool Connection::proceed() {
    if (ended_) return false;
    if (core_->stopped) {
        end();
        return false;
    }
    return true;
}

bool Connection::markBusy() {
    std::lock_guard lock(core_->mu);
    if (core_->shuttingDown) return false;
    busy_ = true;
    return true;
}

bool Connection::markIdle() {
    std::lock_guard lock(core_->mu);
    busy_ = false;
    return !core_->shuttingDown;
}

void Connection::end() {
    if (ended_) return;
    ended_ = true;
    const auto self = shared_from_this();
    endStream();
    {
        // Out of the count before the close, so that a client that sees the
        // close finds the place free.
        std::lock_guard lock(core_->mu);
        core_->removeLocked(self, served_);
    }
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
}

void Connection::closeSocketStopped() {
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
}

void Connection::closeIfIdle() {
    if (ended_) return;
    {
        std::lock_guard lock(core_->mu);
        if (busy_) return;  // it closes itself once it has answered
    }
    end();
}

// ---- deadlines ----

void Connection::arm(std::chrono::steady_clock::duration d) {
    const std::uint64_t generation = ++timerGeneration_;
    timedOut_ = false;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), generation](const error_code& ec) {
        if (!ec) self->onTimer(generation);
    });
}

void Connection::disarm() {
    ++timerGeneration_;
    timer_.cancel();
}

void Connection::onTimer(std::uint64_t generation) {
    if (!proceed() || generation != timerGeneration_) return;
    // The pending read or write completes as aborted and sees the flag.
    timedOut_ = true;
    error_code ignored;
    socket_.cancel(ignored);
}

// ---- reading a request ----

void Connection::start() {
    if (!proceed()) return;
    waitForRequest();
}

void Connection::waitForRequest() {
    if (buffer_.size() != 0) {
        // A pipelined request is already here.
        if (!markBusy()) return end();
        beginRequest();
        return;
    }
    buffer_.shrink_to_fit();
    if (fresh_ && reserved_) {
        arm(std::min(core_->options.firstByteTimeout, core_->options.reservedHeaderTimeout));
    } else {
        arm(fresh_ ? core_->options.firstByteTimeout : core_->options.idleTimeout);
    }
    socket_.async_read_some(buffer_.prepare(kIdleReadSize),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                self->onFirstBytes(ec, n);
                            });
}

void Connection::onFirstBytes(const error_code& ec, std::size_t n) {
    if (!proceed()) return;
    const bool timedOut = timedOut_;
    disarm();
    if (ec) {
        // A connection that never sent a request is refused like a slow one;
        // a keep-alive connection that stays idle simply ends.
        if (timedOut && fresh_)
            core_->silentWarning.warn("closed a connection that sent no request", peer_, "timeout_ms",
                                      core_->options.firstByteTimeout.count());
        return end();
    }
    buffer_.commit(n);
    if (!markBusy()) return end();
    beginRequest();
}

void Connection::beginRequest() {
    const bool first = fresh_;
    fresh_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // The whole header must be in within the deadline, however it trickles;
    // the deadline of the whole request counts from here too.
    requestStart_ = std::chrono::steady_clock::now();
    if (first && reserved_) {
        arm(std::min(core_->options.headerTimeout, core_->options.reservedHeaderTimeout));
    } else {
        arm(core_->options.headerTimeout);
    }
    readHeader();
}

void Connection::readHeader() {
    while (buffer_.size() != 0) {
        error_code ec;
        std::size_t used = 0;
        try {
            used = parser_->put(buffer_.data(), ec);
        } catch (const std::length_error&) {
            // The parser keeps each field's size in 16 bits and throws for a
            // longer one (a big cookie, say): refused like a header over the
            // limit.
            ec = bhttp::error::header_limit;
        }
        buffer_.consume(used);
        if (ec && ec != bhttp::error::need_more) return refuseRead(ec);
        if (parser_->is_header_done()) return onHeader();
        if (used == 0) break;
    }
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                self->onBytes(ec, n, true);
                            });
}

void Connection::onBytes(const error_code& ec, std::size_t n, bool header) {
    if (!proceed()) return;
    if (ec) {
        if (timedOut_) return refuseTimedOut();
        // The client went away (or reset) mid-request: nobody to answer.
        return end();
    }
    buffer_.commit(n);
    header ? readHeader() : readBody();
}

void Connection::onHeader() {
    disarm();
    const auto& header = parser_->get();
    // A place kept for the program's own pages serves nobody else.
    if (reserved_ && !isOwnPageRequest(header, core_->ownAddress)) {
        core_->overloadWarning.warn("refused a request: too many open connections", peer_, "limit",
                                    static_cast<std::int64_t>(core_->options.maxConnections));
        return refuseBusy(false);
    }
    // Framing the server will not take ends the connection: the bytes after
    // the header are never read as another request.
    if (const auto status = transferCodingRefusal(header)) {
        return refuse(*status, *status == 501 ? "501 Not Implemented" : "400 Bad Request", true);
    }
    if (boost::beast::iequals(header[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
        interim_.emplace(bhttp::status::continue_, header.version());
        arm(kRefusalWriteTimeout);
        bhttp::async_write(socket_, *interim_, [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (!self->proceed()) return;
            self->interim_.reset();
            if (ec) return self->end();
            self->readBody();
        });
        return;
    }
    readBody();
}

void Connection::readBody() {
    parser_->eager(true);
    while (!parser_->is_done() && buffer_.size() != 0) {
        error_code ec;
        std::size_t used = 0;
        try {
            used = parser_->put(buffer_.data(), ec);
        } catch (const std::length_error&) {
            ec = bhttp::error::header_limit;  // an over-long chunk trailer field
        }
        buffer_.consume(used);
        if (ec && ec != bhttp::error::need_more) return refuseRead(ec);
        if (used == 0) break;
    }
    if (parser_->is_done()) return handle();
    // A slow body is fine, a stalled one is not, and the whole request has
    // its deadline from its first byte however it trickles.
    const auto total = requestStart_ + core_->options.requestTimeout - std::chrono::steady_clock::now();
    arm(std::max(std::chrono::steady_clock::duration::zero(),
                 std::min<std::chrono::steady_clock::duration>(core_->options.bodyStallTimeout, total)));
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                self->onBytes(ec, n, false);
                            });
}

// ---- answering ----

void Connection::handle() {
    disarm();
    Request req = parser_->release();
    parser_.reset();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    head_ = req.method() == bhttp::verb::head;
    answerTaken_ = false;
    try {
        core_->router->serveAsync(
            std::move(req), peer_, [self = shared_from_this()](Response res) { self->answered(std::move(res)); },
            local_);
    } catch (...) {
        // The router had no recovery stage; keep the connection alive.
        if (!answerTaken_.exchange(true)) write(Response{bhttp::status::internal_server_error, version_});
    }
}

void Connection::answered(Response res) {
    if (answerTaken_.exchange(true)) return;
    std::lock_guard lock(core_->mu);
    if (core_->stopped) {
        // The server is gone: nobody writes the answer; the socket is
        // already closed.
        if (!ended_) {
            ended_ = true;
            closeSocketStopped();
            core_->removeLocked(shared_from_this(), served_);
        }
        return;
    }
    // Posted under the mutex, so that a server being destroyed either runs
    // it or sees `stopped` above.
    asio::post(socket_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
        if (self->proceed()) self->write(std::move(res));
    });
}

// A HEAD answer carries the headers of the GET answer, Content-Length
// included, but no body.
void Connection::write(Response res) {
    // Handlers never ask for the connection to close; the client decides.
    res.version(version_);
    res.keep_alive(keepAlive_);
    res.set(bhttp::field::date, httpDate());
    markNoSniff(res.base());
    if (res.body().streamSource()) {
        // A stream is written for as long as it lasts: no write deadline.
        if (!head_) return writeStream(std::move(res));
        res.body().streamSource()->ended();  // a HEAD answer is the header alone
        res.body().stream(nullptr);
    }
    // A client that never reads its answer lets go of its place in time.
    arm(core_->options.writeTimeout);
    auto then = [self = shared_from_this()](const error_code& ec, std::size_t) { self->onWritten(ec); };
    if (!head_) {
        answer_.emplace(std::move(res));
        answer_->prepare_payload();
        bhttp::async_write(socket_, *answer_, std::move(then));
        return;
    }
    const auto length = SharedStringBody::size(res.body());
    headAnswer_.emplace(std::move(res.base()));
    headAnswer_->content_length(length);
    headSerializer_.emplace(*headAnswer_);
    headSerializer_->split(true);
    bhttp::async_write_header(socket_, *headSerializer_, std::move(then));
}

void Connection::onWritten(const error_code& ec) {
    if (!proceed()) return;
    disarm();
    answer_.reset();
    headSerializer_.reset();
    headAnswer_.reset();
    if (ec || !keepAlive_) return end();
    if (!markIdle()) return end();
    waitForRequest();
}

// ---- refusals ----

void Connection::refuseRead(const error_code& ec) {
    if (ec == bhttp::error::header_limit) return refuse(431, "431 Request Header Fields Too Large", true);
    if (ec == bhttp::error::body_limit) return refuse(413, "413 Request Entity Too Large", true);
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        return refuse(400, "400 Bad Request", false);
    end();
}

void Connection::refuseTimedOut() { refuse(408, "408 Request Timeout", true); }

void Connection::refuseOverloaded() {
    if (!proceed()) return;
    refuseBusy(false);
}

void Connection::refuseBusy(bool logged) {
    if (logged) logRefusal(503);
    {
        // Its place is free at once, not only after the lingering close.
        std::lock_guard lock(core_->mu);
        if (served_ && !ended_) {
            served_ = false;
            --core_->served;
            ++core_->refusing;
        }
    }
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    parser_.reset();
    refusal_.emplace(bhttp::status::service_unavailable, version);
    refusal_->set(bhttp::field::content_type, "application/json; charset=utf-8");
    refusal_->set(bhttp::field::retry_after, "5");
    refusal_->body() = R"({"code":503,"msg":"too many connections"})";
    sendRefusal();
}

void Connection::logRefusal(unsigned status) const {
    const Router& router = *core_->router;
    if (parser_ && !parser_->get().method_string().empty()) {
        const auto& m = parser_->get();
        router.logUnreadRequest(status, m.method_string(), m.target(), peer_);
        return;
    }
    // The parser refused (or never got) the header before reading its
    // request line; that line is still at the front of the buffer.
    const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    const auto space = line.find(' ');
    std::string_view method = line.substr(0, space);
    // Unlike the path, the method is logged unquoted: only a token will do.
    const bool token = !method.empty() && method.size() <= 32 &&
                       method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                                "!#$%&'*+-.^_`|~") == std::string_view::npos;
    if (!token) method = "-";
    std::string_view target = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    router.logUnreadRequest(status, method, target, peer_);
}

void Connection::refuse(unsigned status, std::string_view text, bool logged) {
    if (logged) logRefusal(status);
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    parser_.reset();
    refusal_.emplace(static_cast<bhttp::status>(status), version);
    refusal_->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    refusal_->body() = std::string(text);
    sendRefusal();
}

void Connection::sendRefusal() {
    refusal_->set(bhttp::field::connection, "close");
    markNoSniff(refusal_->base());
    refusal_->prepare_payload();
    arm(kRefusalWriteTimeout);
    bhttp::async_write(socket_, *refusal_, [self = shared_from_this()](const error_code& ec, std::size_t) {
        self->linger(ec);
    });
}

void Connection::linger(const error_code& ec) {
    if (!proceed()) return;
    refusal_.reset();
    if (ec) return end();
    // Closing with unread request bytes would reset the connection and could
    // destroy the answer before the client reads it: send our end-of-stream
    // first and discard what the client still sends, for a short while.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    arm(kLingerTime);
    drain();
}

void Connection::drain() {
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                if (!self->proceed()) return;
                                self->drained_ += n;
                                if (ec || self->drained_ > kLingerBytes) return self->end();
                                self->drain();
                            });
}

}  // namespace tamrix::http::detail
