// GET /api/stream through the real router and server on loopback: the first
// message of a fresh page, changed records in the list's form, the history's
// events and states, resuming after an id without a gap, the resync when the
// messages are gone, the bound on open streams, and the shutdown that does
// not wait for them.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "api/routes.hpp"
#include "history/history.hpp"
#include "http/router.hpp"
#include "inventory/inventory.hpp"
#include "json/json.hpp"
#include "live/live_hub.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs the live stream end to end over loopback sockets: a fixture keeps a hub on an io_context
// thread, serves its route through a test server, and a blocking client takes the answer apart
// into messages. A test changes the inventory and then reads; the read waits for the message, so
// no sleep is needed between change and check. start() has to come before the first client, since
// the server and its port exist only from then on. Message ids tie the tests together: they are
// compared, sent back to resume, and used to provoke a resync.
struct SseMessage {
    std::string id;
    std::string event;
    std::string data;
};

// A page's stream read as the browser reads it; a read that waits longer
// than a generous bound fails the test instead of hanging it.
class StreamClient {
public:
    // Connects, sends the request and blocks until the whole response head has come. Bytes that
    // arrived behind the head stay in buffer_ as the start of the body, so a first message sent
    // along with it is not lost.
    StreamClient(unsigned short port, const std::string& target, const std::string& extraHeaders = {})
        : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" +
                                extraHeaders + "\r\n";
        asio::write(socket_, asio::buffer(req));
        const auto end = readUntil("\r\n\r\n");
        head_ = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        // In "HTTP/1.1 200 OK" the version and its space take nine characters, so the three from
        // index 9 are the status code.
        status_ = std::stoi(head_.substr(9, 3));
    }

    int status() const { return status_; }
    const std::string& head() const { return head_; }

    // The next message (comments and the retry line are skipped).
    SseMessage next() {
        // This deadline is for a stream that keeps sending comments but no event; a silent stream
        // is caught by the poll in readable() instead.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("no message came");
            const auto end = readUntil("\n\n");
            const std::string block = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            SseMessage m;
            std::size_t pos = 0;
            while (pos < block.size()) {
                auto nl = block.find('\n', pos);
                // The last line of a block has no newline left, because the block was cut before
                // the blank line; it ends where the block ends.
                if (nl == std::string::npos) nl = block.size();
                const std::string line = block.substr(pos, nl - pos);
                pos = nl + 1;
                // rfind with position 0 matches at the start of the line only. A second data line
                // would replace the first, so this counts on each message having its data on one
                // line.
                if (line.rfind("id: ", 0) == 0) m.id = line.substr(4);
                else if (line.rfind("event: ", 0) == 0) m.event = line.substr(7);
                else if (line.rfind("data: ", 0) == 0) m.data = line.substr(6);
            }
            if (!m.event.empty()) return m;
        }
    }
    // The next message of a kind, skipping others (the scan's, say).
    SseMessage next(std::string_view event) {
        // Skipped messages are gone for good, so a test has to ask for kinds in the order they
        // come. Each skipped message also gives the next one a fresh deadline.
        for (;;) {
            SseMessage m = next();
            if (m.event == event) return m;
        }
    }

    // True once the server closed the stream (what it sent before is dropped).
    bool closedByServer() {
        // Reads until the end of the stream. A reset counts as a close as well as an orderly end;
        // silence for the whole poll time means the stream is still open and gives false.
        char b[4096];
        for (;;) {
            if (!readable()) return false;
            boost::system::error_code ec;
            socket_.read_some(asio::buffer(b), ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
            if (ec) return false;
        }
    }

    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    std::string body() const { return buffer_; }
    std::string readRest() {
        closedByServer();
        return buffer_;
    }

private:
    // Returns where the marker starts and leaves the buffer as it is; the caller erases what it
    // used. The search covers all of buffer_ after each read, so a marker split over two reads is
    // found, and several messages in one read are handed out one by one.
    std::size_t readUntil(std::string_view marker) {
        for (;;) {
            if (const auto at = buffer_.find(marker); at != std::string::npos) return at;
            if (!readable()) throw std::runtime_error("nothing came on the stream");
            char b[4096];
            const std::size_t n = socket_.read_some(asio::buffer(b));  // throws on close
            buffer_.append(b, n);
        }
    }

    // Waits for bytes (or the close) for a generous while.
    bool readable() {
        // poll gives 1 for data, a hangup or an error on the socket, 0 after 20 seconds and -1
        // when it fails; the read that follows a 1 tells data from a close.
        pollfd p{socket_.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, 20'000) == 1;
    }

    // Never run, as the client uses only blocking calls. It must stay declared before socket_,
    // which is built from it and has to be destroyed first.
    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;
    std::string head_;
    int status_ = 0;
};

Device record(const std::string& id, const std::string& ip) {
    Device d;
    d.Id = id;
    d.Model = "SNSW-001P16EU";
    d.App = "Plus1PM";
    d.Gen = 2;
    d.ScanIp = ip;
    d.UpdatedAt = Timestamp::now();
    return d;
}

// The history, hub and server are optionals so that start() can build them per test and TearDown
// can end them in a chosen order.
class LiveStream : public ::testing::Test {
protected:
    void SetUp() override {
        loopThread_ = std::thread([this] { loop_.run(); });
    }
    // The server goes first, so no request reaches a hub that is gone, then the hub, which was
    // given a pointer to the history. The loop ends last and its thread must be joined, since
    // destroying a joinable std::thread terminates the program.
    void TearDown() override {
        server_.reset();
        if (hub_) hub_->stop();
        hub_.reset();
        if (history_) history_->stop();
        work_.reset();
        loop_.stop();
        loopThread_.join();
    }

    // Takes the options by value and sets devicesEvery itself, so a caller's own value for it has
    // no effect.
    void start(live::HubOptions options = {}, bool withHistory = false) {
        options.devicesEvery = std::chrono::milliseconds(5);
        if (withHistory) {
            history_.emplace(dir_.path() / "site.sqlite", inventory_.changes());
            history_->start();
        }
        // The hub gets a plain pointer to the history, null for the tests that run without one, so
        // the history must be in place before this line.
        hub_.emplace(loop_.get_executor(), inventory_, history_ ? &*history_ : nullptr, scanner_, options);
        auto router = std::make_shared<http::Router>();
        router->useBrowserGuard();
        auto api = router->group("/api");
        registerLiveStreamRoute(api, *hub_);
        // Last, so the router has its guard and route before a request can arrive.
        server_.emplace(router);
    }
    unsigned short port() { return server_->port(); }

    // Waits until the hub counts `n` open streams (a closed one is counted
    // back once its connection has noticed the close).
    void waitForOpenStreams(std::size_t n) {
        // Polls for about ten seconds at most, 2000 waits of 5 ms, and then lets the assertion
        // report the count it got.
        for (int i = 0; i < 2000 && hub_->openStreams() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(hub_->openStreams(), n);
    }

    asio::io_context loop_{2};
    // Without this guard run() would return at once, as no work is queued when SetUp starts the
    // thread.
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    std::thread loopThread_;
    testing::TempDir dir_;
    Inventory inventory_{{"/nonexistent/db.json"}};
    lanTamrixScanner scanner_{[] {
        lanTamrixScanner::Hooks h;  // a scanner that never scans
        h.addresses = [] { return AddressList(); };
        h.probe = [](const std::string&) {};
        return h;
    }()};
    std::optional<history::History> history_;
    std::optional<live::LiveHub> hub_;
    std::optional<testing::RunningServer> server_;
};

TEST_F(LiveStream, AFreshPageGetsTheScanThenEveryChangedRecordInTheListsForm) {
    start();
    StreamClient page(port(), "/api/stream");
    ASSERT_EQ(page.status(), 200);
    EXPECT_NE(page.head().find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(page.head().find("Cache-Control: no-store"), std::string::npos);
    // Asked for without a kind, so this proves that the scan comes first and not merely that it
    // comes.
    const SseMessage first = page.next();
    EXPECT_EQ(first.event, "scan");
    EXPECT_EQ(json::Value::parse(first.data)["running"], false);

    ASSERT_FALSE(inventory_.DbDeviceUpsert(record("aa01", "10.0.0.1")));
    const SseMessage devices = page.next("devices");
    // Compared as numbers: as texts, "1000" would sort before "999".
    EXPECT_GT(std::stoull(devices.id), std::stoull(first.id));
    EXPECT_EQ(devices.data, "[" + *inventory_.DbDeviceListRecordJson("aa01") + "]");

    // A refresh sends the record again with what it stored.
    ASSERT_FALSE(inventory_.DbDeviceUpdateStatusSetting(
        "aa01", json::share(json::Value::parse(R"({"sys":{"uptime":5}})")), nullptr));
    const SseMessage refreshed = page.next("devices");
    EXPECT_GT(std::stoull(refreshed.id), std::stoull(devices.id));
    EXPECT_EQ(refreshed.data, "[" + *inventory_.DbDeviceListRecordJson("aa01") + "]");
}

TEST_F(LiveStream, TheHistorysEventsAndStateChangesComeAsTheyAreWritten) {
    start({}, true);
    StreamClient page(port(), "/api/stream");
    page.next("scan");
    ASSERT_FALSE(inventory_.DbDeviceUpsert(record("bb02", "10.0.0.2")));
    // The order of the two is not fixed and other messages may lie between, so this reads on until
    // it has both.
    std::optional<SseMessage> event, states;
    while (!event || !states) {
        SseMessage m = page.next();
        if (m.event == "event" && m.data.find("\"bb02\"") != std::string::npos) event = m;
        if (m.event == "states") states = m;
    }
    const json::Value e = json::Value::parse(event->data);
    EXPECT_EQ(e["device_id"], "bb02");
    EXPECT_EQ(e["kind"], "discovered");
    EXPECT_TRUE(e["id"].is_number_integer());
    const json::Value s = json::Value::parse(states->data);
    ASSERT_TRUE(s.contains("bb02")) << states->data;
    EXPECT_TRUE(s["bb02"].contains("state"));
    EXPECT_TRUE(s["bb02"].contains("checked"));
}

TEST_F(LiveStream, APageResumesAfterTheLastIdItSawWithoutAGap) {
    start();
    std::string lastSeen;
    {
        StreamClient away(port(), "/api/stream");
        lastSeen = away.next("scan").id;
    }
    // What the page missed, as a page that stayed saw it.
    StreamClient stayed(port(), "/api/stream");
    stayed.next("scan");
    std::vector<SseMessage> missed;
    for (const char* id : {"cc01", "cc02", "cc03"}) {
        ASSERT_FALSE(inventory_.DbDeviceUpsert(record(id, "10.0.1.1")));
        // Reading each message before the next change gives each record a message of its own to
        // compare with later.
        missed.push_back(stayed.next("devices"));
    }

    struct Way {
        const char* name;
        std::string target;
        std::string headers;
    };
    const Way ways[] = {
        {"the browser's reconnect", "/api/stream", "Last-Event-ID: " + lastSeen + "\r\n"},
        {"a page that closed its stream", "/api/stream?last_event_id=" + lastSeen, ""},
    };
    for (const auto& way : ways) {
        StreamClient back(port(), way.target, way.headers);
        ASSERT_EQ(back.status(), 200) << way.name;
        for (const auto& want : missed) {
            // Taken without a kind: a scan or a resync ahead of the missed messages would fail
            // here.
            const SseMessage got = back.next();
            EXPECT_EQ(got.id, want.id) << way.name;
            EXPECT_EQ(got.event, "devices") << way.name;
            EXPECT_EQ(got.data, want.data) << way.name;
        }
    }
    // Resuming at the last id sends nothing missed: the next message is new.
    StreamClient current(port(), "/api/stream", "Last-Event-ID: " + missed.back().id + "\r\n");
    ASSERT_FALSE(inventory_.DbDeviceUpsert(record("cc04", "10.0.1.4")));
    const SseMessage next = current.next();
    EXPECT_EQ(next.event, "devices");
    EXPECT_NE(next.data.find("\"cc04\""), std::string::npos);
}

TEST_F(LiveStream, APageThatWasAwayTooLongOrSendsAForeignIdIsToldToResync) {
    live::HubOptions options;
    // With room for two messages and lastSeen = n, the three changes push out n+1, so nothing can
    // be resumed after n.
    options.log = {.messages = 2, .bytes = 1 << 20};
    start(options);
    StreamClient stayed(port(), "/api/stream");
    const std::string lastSeen = stayed.next("scan").id;
    std::string newest;
    for (const char* id : {"dd01", "dd02", "dd03"}) {
        ASSERT_FALSE(inventory_.DbDeviceUpsert(record(id, "10.0.2.1")));
        newest = stayed.next("devices").id;
    }
    // In turn: an id whose successors are dropped, one not from this run, one that is no number,
    // and one 1000 past the newest.
    const std::string ids[] = {lastSeen, "12", "not-a-number", std::to_string(std::stoull(newest) + 1000)};
    for (const auto& id : ids) {
        StreamClient back(port(), "/api/stream", "Last-Event-ID: " + id + "\r\n");
        const SseMessage m = back.next();
        EXPECT_EQ(m.event, "resync") << id;
        EXPECT_EQ(m.id, newest) << id;  // the page goes on from here once it has loaded the list
    }
}

TEST_F(LiveStream, SixteenStreamsAtOnceTheNextIsRefusedUntilOneCloses) {
    start();
    std::vector<std::unique_ptr<StreamClient>> pages;
    for (int i = 0; i < 16; ++i) {
        pages.push_back(std::make_unique<StreamClient>(port(), "/api/stream"));
        ASSERT_EQ(pages.back()->status(), 200) << i;
        // Waiting for the first message makes sure this stream is open before the next one is
        // asked for.
        pages.back()->next("scan");
    }
    {
        StreamClient refused(port(), "/api/stream", "Connection: close\r\n");
        EXPECT_EQ(refused.status(), 429);
        EXPECT_NE(refused.readRest().find("too many live streams"), std::string::npos);
    }
    pages.back()->close();
    pages.pop_back();
    // The hub learns of the close only later; asking again at once could still meet the bound.
    waitForOpenStreams(15);
    StreamClient again(port(), "/api/stream");
    EXPECT_EQ(again.status(), 200);
}

TEST_F(LiveStream, APageOfAnotherSiteIsRefused) {
    start();
    StreamClient foreign(port(), "/api/stream", "Origin: http://example.test\r\nSec-Fetch-Site: cross-site\r\n");
    EXPECT_EQ(foreign.status(), 403);
    // The refusal happens before the hub counts a stream.
    EXPECT_EQ(hub_->openStreams(), 0u);
}

TEST_F(LiveStream, ShutdownEndsEveryStreamAtOnce) {
    start();
    std::vector<std::unique_ptr<StreamClient>> pages;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(std::make_unique<StreamClient>(port(), "/api/stream"));
        pages.back()->next("scan");
    }
    // With a stream holding it, the drain would run into its deadline and fail.
    EXPECT_FALSE(server_->shutdown(std::chrono::seconds(5)));
    for (auto& p : pages) EXPECT_TRUE(p->closedByServer());
    waitForOpenStreams(0);
}

TEST_F(LiveStream, StoppingTheHubEndsItsStreams) {
    start();
    StreamClient page(port(), "/api/stream");
    page.next("scan");
    // Only the hub stops; the server still answers, so the later page gets the same 429 as at the
    // bound. TearDown stops the hub again, so stop() has to bear a second call.
    hub_->stop();
    EXPECT_TRUE(page.closedByServer());
    StreamClient later(port(), "/api/stream");
    EXPECT_EQ(later.status(), 429);
}

}  // namespace
}  // namespace tamrix
