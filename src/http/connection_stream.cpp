// The long-lived answers of a connection: the header, then the text its
// source queues, written in order on the connection's strand. The client's
// close (or anything it sends) ends the answer; a client that reads too
// slowly is dropped rather than held in memory.
#include <atomic>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include "http/connection.hpp"

namespace tamrix::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// Text queued for a stream beyond this ends it: the client is not reading.
constexpr std::size_t kStreamQueueLimit = 8 * 1024 * 1024;
}  // namespace

class ConnectionStreamWriter : public StreamWriter {
public:
    explicit ConnectionStreamWriter(std::weak_ptr<Connection> c) : conn_(std::move(c)) {}

    bool send(std::string text) override {
        if (ended_) return false;
        const auto c = conn_.lock();
        if (!c) return false;
        if (queued_.fetch_add(text.size()) + text.size() > kStreamQueueLimit) {
            close();
            return false;
        }
        asio::post(c->executor(), [c, text = std::move(text)]() mutable { c->queueStreamText(std::move(text)); });
        return true;
    }

    void close() override {
        ended_ = true;
        if (const auto c = conn_.lock())
            asio::post(c->executor(), [c] {
                if (c->proceed()) c->end();
            });
    }

    void written(std::size_t n) { queued_ -= n; }
    void markEnded() { ended_ = true; }

private:
    std::weak_ptr<Connection> conn_;
    std::atomic<bool> ended_{false};
    std::atomic<std::size_t> queued_{0};
};

void Connection::writeStream(Response res) {
    streamSource_ = res.body().streamSource();
    res.body().stream(nullptr);
    // The answer ends when the connection does: no length, no keep-alive.
    res.erase(bhttp::field::content_length);
    res.keep_alive(false);
    keepAlive_ = false;
    headAnswer_.emplace(std::move(res.base()));
    headSerializer_.emplace(*headAnswer_);
    headSerializer_->split(true);
    bhttp::async_write_header(socket_, *headSerializer_, [self = shared_from_this()](const error_code& ec, std::size_t) {
        self->onStreamHeader(ec);
    });
}

void Connection::onStreamHeader(const error_code& ec) {
    if (!proceed()) return;
    headSerializer_.reset();
    headAnswer_.reset();
    if (ec) return end();
    // Idle from now on: a shutdown closes it at once.
    if (!markIdle()) return end();
    streamWriter_ = std::make_shared<ConnectionStreamWriter>(weak_from_this());
    watchStreamClose();
    streamSource_->start(streamWriter_);
}

void Connection::watchStreamClose() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kStreamReadSize), [self = shared_from_this()](const error_code& ec, std::size_t) {
        if (!self->proceed()) return;
        // A client has nothing to send on a stream: its bytes are dropped.
        if (ec) return self->end();
        self->watchStreamClose();
    });
}

void Connection::queueStreamText(std::string text) {
    if (!proceed()) return;
    streamQueue_.push_back(std::move(text));
    if (!streamWriting_) writeStreamText();
}

void Connection::writeStreamText() {
    streamWriting_ = true;
    asio::async_write(socket_, asio::buffer(streamQueue_.front()), [self = shared_from_this()](const error_code& ec, std::size_t) {
        if (!self->proceed()) return;
        self->streamWriter_->written(self->streamQueue_.front().size());
        self->streamQueue_.pop_front();
        if (ec) return self->end();
        if (self->streamQueue_.empty()) self->streamWriting_ = false;
        else self->writeStreamText();
    });
}

void Connection::endStream() {
    if (streamWriter_) streamWriter_->markEnded();
    // The queue stays: a write in flight still refers to its front.
    if (auto source = std::exchange(streamSource_, nullptr)) source->ended();
}

}  // namespace tamrix::http::detail
