// The simulator's network side: listeners and connections on one
// io_context thread. What to answer is decided by the responder.
#include "simulator.hpp"

#include <atomic>
#include <future>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "digest_gate.hpp"
#include "profiles.hpp"
#include "responder.hpp"

namespace tamrix::devsim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A client that goes quiet this long is dropped (not in the hang mode).
constexpr std::chrono::seconds kIdleTimeout{30};

// What outlives the io_context's handlers: counters, records and the log.
struct Shared {
    // Guards records, accepted and log. The two counters are atomic, so openConnections() and
    // peakConnections() read them without the lock.
    mutable std::mutex mu;
    std::vector<RequestRecord> records;
    // The transparent std::less<> lets connectionsAccepted() look up a string_view without
    // building a string.
    std::map<std::string, std::size_t, std::less<>> accepted;
    std::function<void(std::string_view)> log;
    std::atomic<int> open{0};
    std::atomic<int> peak{0};

    void connectionOpened(const std::string& address) {
        const int now = ++open;
        int seen = peak.load();
        // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once
        // the stored peak is at least now. With a peak of 3 and now at 4 it stores 4; with a peak
        // of 7 the body is never entered.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard lock(mu);
        ++accepted[address];
    }
    void connectionClosed() { --open; }

    // The sink is copied under the lock but called after it is released, so a sink may itself call
    // requests() or setLog() without deadlocking. It runs on the io thread and holds up all
    // traffic while it does.
    void record(RequestRecord r) {
        std::function<void(std::string_view)> sink;
        {
            std::lock_guard lock(mu);
            sink = log;
            // Copied, not moved, because the log line below still reads r.
            records.push_back(r);
        }
        if (sink) sink(formatLogLine(r));
    }
};

// One bound address with its device. The accept handler and each session hold a shared_ptr to it,
// so it lives as long as any of them needs it.
struct Listener {
    std::string address;
    DeviceSetup setup;
    DeviceModel device;
    tcp::acceptor acceptor;
    std::shared_ptr<Shared> shared;
    std::size_t requestsSeen = 0;  // io thread only: picks the mode of each request
    // Protected devices only; io thread only.
    std::optional<DigestGate> gate;

    // Members are initialised in declaration order, so device reads the already filled setup and
    // address members rather than the moved-from parameters. Keep those two declared before
    // device.
    Listener(asio::io_context& ioc, std::string addr, DeviceSetup s, std::shared_ptr<Shared> sh)
        : address(std::move(addr)), setup(std::move(s)), device(setup, address), acceptor(ioc),
          shared(std::move(sh)) {
        if (setup.protection != Protection::None)
            gate.emplace(setup.protection, device.id(), simulatedPassword(device.id()));
    }
};

// One client connection, cycling through readRequest, onRequest and writeReply. No container owns
// it: each pending handler holds a shared_ptr, and when a handler returns without starting another
// operation the session is destroyed.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Listener> listener)
        : stream_(std::move(socket)), timer_(stream_.get_executor()), listener_(std::move(listener)) {
        listener_->shared->connectionOpened(listener_->address);
    }
    // The open count falls when the object dies, which is slightly after close() has shut the
    // socket.
    ~Session() { listener_->shared->connectionClosed(); }

    void start() { readRequest(); }

private:
    void readRequest() {
        // A Beast parser handles a single message, so each request needs a fresh one. buffer_ is
        // kept, since it may already hold the first bytes of the next request.
        parser_.emplace();
        // A body over 1 MiB makes the read fail, and onRequest then closes without an answer or a
        // record.
        parser_->body_limit(1024 * 1024);
        stream_.expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
    }

    void onRequest(beast::error_code ec) {
        // Covers the client's normal close as well as timeouts and malformed requests.
        if (ec) return close();
        const auto& req = parser_->get();
        Listener& l = *listener_;
        // The counter belongs to the listener, not the connection: the first request to this
        // address gets index 0, the next gets 1, whichever connection carries it.
        const Mode mode = l.setup.modeFor(l.requestsSeen++);
        RequestRecord record;
        record.time = std::chrono::system_clock::now();
        record.address = l.address;
        record.method = rpcMethodOf(req.body());
        record.body = req.body();
        record.host = std::string(req[http::field::host]);
        record.contentType = std::string(req[http::field::content_type]);
        record.authorization = std::string(req[http::field::authorization]);
        record.mode = mode;
        // Recorded before an answer is chosen, so refused, dropped and hanging requests show up in
        // requests() too.
        l.shared->record(std::move(record));

        const auto method = req.method_string();
        const auto target = req.target();
        // A protected device answers who it is to anyone, and nothing else
        // without the password.
        std::optional<Reply> refused;
        // Hang and Drop skip the gate so that those modes take effect even without credentials.
        // When refused stays empty, respond() supplies the answer.
        if (l.gate && rpcMethodOf(req.body()) != "Tamrix.GetDeviceInfo" && mode != Mode::Hang && mode != Mode::Drop) {
            const auto auth = req[http::field::authorization];
            refused = l.gate->check(std::string_view(auth.data(), auth.size()));
        }
        const Reply reply = refused ? *refused
                                    : respond(l.device, l.setup, mode,
                                              {std::string_view(method.data(), method.size()),
                                               std::string_view(target.data(), target.size()), req.body()});
        keepAlive_ = req.keep_alive();
        switch (reply.kind) {
            case Reply::Kind::Drop: return close();
            case Reply::Kind::Hang: return waitForClose();
            case Reply::Kind::Respond: break;
        }
        out_ = serialize(reply, keepAlive_);
        if (reply.delay.count() > 0) {
            // The stream deadline is off during the wait and writeReply() sets a new one, so a
            // delay may exceed kIdleTimeout.
            stream_.expires_never();
            timer_.expires_after(reply.delay);
            timer_.async_wait([self = shared_from_this()](beast::error_code e) {
                if (!e) self->writeReply();
            });
        } else {
            writeReply();
        }
    }

    void writeReply() {
        stream_.expires_after(kIdleTimeout);
        // async_write completes only when all of out_ is sent or an error occurs. The buffer
        // merely points at out_, which is why that is a member and not a local.
        asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->keepAlive_) return self->close();
            self->readRequest();
        });
    }

    // Never answers; the connection ends when the client gives up.
    void waitForClose() {
        stream_.expires_never();
        // Reads and discards whatever arrives, because a pending read is how the client's close is
        // noticed.
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->waitForClose();
        });
    }

    // Errors are ignored since the peer may already be gone.
    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

    // Must stay declared before timer_, whose initialiser takes this stream's executor.
    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Listener> listener_;
    std::string out_;
    bool keepAlive_ = false;
    char scratch_[512];
};

// Each completed accept starts the next one. An aborted accept or a closed acceptor ends the loop;
// other errors only skip that connection.
void acceptLoop(const std::shared_ptr<Listener>& l) {
    l->acceptor.async_accept([l](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !l->acceptor.is_open()) return;
        // start() is called after make_shared because shared_from_this() does not work inside the
        // constructor.
        if (!ec) std::make_shared<Session>(std::move(socket), l)->start();
        acceptLoop(l);
    });
}

std::string randomLoopback() {
    static std::mutex mu;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard lock(mu);
    // 127.100.0.0 - 127.249.255.255: clear of 127.0.0.1 and friends.
    std::uniform_int_distribution<int> second(100, 249), octet(0, 255), last(1, 254);
    return "127." + std::to_string(second(engine)) + "." + std::to_string(octet(engine)) + "." +
           std::to_string(last(engine));
}

// Keeps a body on one log line. The cast to unsigned char matters where char is signed: UTF-8
// bytes from 0x80 up would otherwise be negative, compare below 0x20 and turn into spaces.
std::string escapeControls(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20) out += ' ';
        else out += c;
    }
    return out;
}

}  // namespace

std::string formatLogLine(const RequestRecord& r) {
    const auto t = std::chrono::system_clock::to_time_t(r.time);
    // The remainder is the part within the second: 1700000000123 ms gives 123.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // Continues at offset n, overwriting strftime's terminator, so 19 characters of date and time
    // are followed by ".123".
    std::snprintf(stamp + n, sizeof stamp - n, ".%03lld", static_cast<long long>(ms));
    std::string line = std::string(stamp) + " " + r.address + " " + r.method;
    if (r.mode != Mode::Normal) line += " [" + std::string(modeName(r.mode)) + "]";
    return line + " " + escapeControls(r.body);
}

struct Simulator::Impl {
    // Held by pointer so that ~Impl can destroy it at a chosen moment. The hint of 1 says that one
    // thread runs it.
    std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>(1);
    // Keeps run() from returning while no handler is pending.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Guards listeners, stopped and the starting of thread.
    std::mutex mu;
    std::vector<std::shared_ptr<Listener>> listeners;
    std::thread thread;
    bool stopped = false;

    ~Impl() {
        stop();
        // Pending handlers own the connections; destroying the io_context
        // frees them while it is still there for their sockets.
        listeners.clear();
        ioc.reset();
    }

    // Later calls return at once. The lock is released before the join, so a log sink that calls
    // add() on the io thread cannot block it.
    void stop() {
        {
            std::lock_guard lock(mu);
            if (stopped) return;
            stopped = true;
        }
        work.reset();
        ioc->stop();
        if (thread.joinable()) thread.join();
        std::lock_guard lock(mu);
        // The io thread has been joined by now, so this thread may touch the acceptors. Closing
        // them frees the ports.
        for (auto& l : listeners) {
            beast::error_code ignored;
            l->acceptor.close(ignored);
        }
    }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}
Simulator::~Simulator() = default;

// Setup runs on the caller's thread, and a failure at any step destroys the local listener and
// with it the socket.
MaybeError Simulator::add(const std::string& address, const DeviceSetup& setup, std::uint16_t port) {
    if (!findProfile(setup.profile)) return Error("unknown profile: " + setup.profile);
    beast::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) return Error("not an IP address: " + address, std::error_code(ec));

    auto l = std::make_shared<Listener>(*impl_->ioc, address, setup, impl_->shared);
    const tcp::endpoint endpoint(ip, port);
    const std::string where = address + ":" + std::to_string(port);
    if (l->acceptor.open(endpoint.protocol(), ec); ec) return Error("open " + where + ": " + ec.message(), ec);
    // Has to come before bind to have an effect. Its result is not checked, as bind overwrites ec.
    l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (l->acceptor.bind(endpoint, ec); ec) return Error("bind " + where + ": " + ec.message(), ec);
    // From here the kernel queues incoming connections, even before start(); they are served once
    // the accept loop runs.
    if (l->acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
        return Error("listen " + where + ": " + ec.message(), ec);

    std::lock_guard lock(impl_->mu);
    // Checked under the same lock that stop() takes, so a listener is either in the list when
    // stop() closes them or refused here.
    if (impl_->stopped) return Error("simulator stopped");
    impl_->listeners.push_back(l);
    // From here on only the io thread touches the acceptor.
    asio::post(*impl_->ioc, [l] { acceptLoop(l); });
    return std::nullopt;
}

// Relies on add() to bind, so the address returned is already held. Only "address in use" leads to
// another try; any other error would recur and is returned at once.
Result<std::string> Simulator::addOnFreeLoopback(const DeviceSetup& setup, std::uint16_t port) {
    for (int tries = 0; tries < 100; ++tries) {
        std::string address = randomLoopback();
        auto err = add(address, setup, port);
        if (!err) return address;
        if (err->code() != std::errc::address_in_use) return *err;
    }
    return Error("no free loopback address found");
}

// Binds a probe without listening. The probe closes on return, so the address is not reserved for
// the caller. The io_context never runs, because open and bind are synchronous.
Result<std::string> Simulator::freeLoopbackAddress(std::uint16_t port) {
    asio::io_context ioc;
    for (int tries = 0; tries < 100; ++tries) {
        std::string address = randomLoopback();
        tcp::acceptor probe(ioc);
        beast::error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address(address), port);
        probe.open(endpoint.protocol(), ec);
        if (!ec) probe.bind(endpoint, ec);
        if (!ec) return address;  // bindable, so nobody listens there
    }
    return Error("no free loopback address found");
}

void Simulator::setLog(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(impl_->shared->mu);
    impl_->shared->log = std::move(sink);
}

// Does nothing when already running or stopped. The work guard comes before the thread, or run()
// could return at once with no device added yet.
void Simulator::start() {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped || impl_->thread.joinable()) return;
    impl_->work.emplace(impl_->ioc->get_executor());
    impl_->thread = std::thread([ioc = impl_->ioc.get()] { ioc->run(); });
}

void Simulator::stop() { impl_->stop(); }

// Returns copies in the order recorded; an empty address selects every device.
std::vector<RequestRecord> Simulator::requests(std::string_view address) const {
    std::lock_guard lock(impl_->shared->mu);
    if (address.empty()) return impl_->shared->records;
    std::vector<RequestRecord> out;
    for (const auto& r : impl_->shared->records)
        if (r.address == address) out.push_back(r);
    return out;
}

std::size_t Simulator::connectionsAccepted(std::string_view address) const {
    std::lock_guard lock(impl_->shared->mu);
    const auto it = impl_->shared->accepted.find(address);
    return it == impl_->shared->accepted.end() ? 0 : it->second;
}

int Simulator::openConnections() const { return impl_->shared->open.load(); }
int Simulator::peakConnections() const { return impl_->shared->peak.load(); }
// The gate belongs to the io thread, so the work is posted there. The lambda may capture locals by
// reference because the caller waits for the promise.
void Simulator::expireNonce(std::string_view address) {
    std::promise<void> done;
    asio::post(*impl_->ioc, [&] {
        for (auto& l : impl_->listeners)
            if (l->address == address && l->gate) l->gate->expire();
        done.set_value();
    });
    done.get_future().wait();
}

// Restarts from the current count, not zero: with 3 connections open the new peak is 3.
void Simulator::resetPeak() { impl_->shared->peak.store(impl_->shared->open.load()); }

}  // namespace tamrix::devsim
