// One page's stream: where it starts (the scan's progress for a fresh page,
// the messages it missed, or a resync when they are no longer held), then
// every message as it is logged, and a comment when nothing came for a while
// so that the connection stays open.
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "live/hub_state.hpp"

namespace tamrix::live {

namespace asio = boost::asio;

namespace {

// The browser waits this long before it reconnects a stream that broke.
constexpr std::string_view kRetry = "retry: 3000\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

// Sends what was logged after the stream's cursor; a resync when some of it
// is no longer held. False once the connection is gone.
bool sendNew(LiveHub::State& st, StreamCore& s) {
    const auto missed = st.log.after(s.cursor);
    if (!missed) {
        s.cursor = st.log.lastId();
        return s.writer->send(frameOf(s.cursor, "resync", "{}"));
    }
    for (const auto& m : *missed) {
        if (!s.writer->send(m->frame)) return false;
        s.cursor = m->id;
    }
    return true;
}

asio::awaitable<void> serve(std::shared_ptr<LiveHub::State> st, std::shared_ptr<StreamCore> s) {
    RunningMark mark(*st);
    bool alive = true;
    if (s->resumeAfter) {
        s->cursor = *s->resumeAfter;
        alive = s->writer->send(std::string(kRetry) + "\n") && sendNew(*st, *s);
    } else {
        // A fresh page loads the list itself; this gives it the id to resume from.
        s->cursor = st->log.lastId();
        alive = s->writer->send(std::string(kRetry) + frameOf(s->cursor, "scan", st->scanData()));
    }
    while (alive && !s->closed && !st->strandStopped) {
        s->timer.expires_after(st->options.keepAlive);
        const auto [ec] = co_await s->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (s->closed || st->strandStopped) break;
        const std::uint64_t before = s->cursor;
        alive = sendNew(*st, *s);
        if (alive && !ec && s->cursor == before) alive = s->writer->send(std::string(kKeepAlive));
    }
    st->release(*s);
}

class EventStream : public http::StreamSource {
public:
    EventStream(std::shared_ptr<LiveHub::State> st, std::optional<std::uint64_t> resumeAfter)
        : st_(std::move(st)), core_(std::make_shared<StreamCore>(st_->strand)) {
        core_->resumeAfter = resumeAfter;
    }
    ~EventStream() override { ended(); }

    void start(std::shared_ptr<http::StreamWriter> writer) override {
        asio::post(st_->strand, [st = st_, s = core_, writer = std::move(writer)]() mutable {
            s->writer = std::move(writer);
            if (s->closed || st->strandStopped) {
                s->writer->close();
                st->release(*s);
                return;
            }
            st->streams.push_back(s);
            st->watchScan();
            asio::co_spawn(st->strand, serve(st, s), asio::detached);
        });
    }

    void ended() override {
        if (ended_) return;
        ended_ = true;
        asio::post(st_->strand, [st = st_, s = core_] {
            s->closed = true;
            s->timer.cancel();
            // A stream whose coroutine never began counts its place back here.
            if (!s->writer) st->release(*s);
        });
    }

private:
    std::shared_ptr<LiveHub::State> st_;
    std::shared_ptr<StreamCore> core_;
    bool ended_ = false;
};

}  // namespace

std::shared_ptr<http::StreamSource> makeEventStream(std::shared_ptr<LiveHub::State> st,
                                                    std::optional<std::uint64_t> resumeAfter) {
    return std::make_shared<EventStream>(std::move(st), resumeAfter);
}

}  // namespace tamrix::live
