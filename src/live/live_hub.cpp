#include "live/live_hub.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "history/event_json.hpp"
#include "history/history.hpp"
#include "json/json.hpp"
#include "live/hub_state.hpp"

namespace tamrix::live {

namespace asio = boost::asio;

namespace {

// Ids of this run start above its start time in microseconds: an id a page
// kept from an earlier run is below them and asks for the list again.
std::uint64_t runBase() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

constexpr auto kStopWait = std::chrono::seconds(2);

}  // namespace

LiveHub::State::State(asio::any_io_executor loop, Inventory& inv, history::History* h, lanTamrixScanner& sc,
                      HubOptions o)
    : strand(asio::make_strand(loop)),
      inventory(inv),
      history(h),
      scanner(sc),
      options(o),
      log(runBase(), o.log),
      flushTimer(strand),
      scanTimer(strand) {}

void LiveHub::State::noteDevice(const std::string& id) {
    std::lock_guard lock(mu);
    if (stopped) return;
    pendingDevices.insert(id);
    armFlushLocked();
}

void LiveHub::State::noteWritten(const std::vector<history::Event>& events,
                                 const std::vector<history::DeviceState>& states) {
    std::lock_guard lock(mu);
    if (stopped) return;
    // An event the history could not write has no id: a page could not resume after it.
    for (const auto& e : events) {
        if (e.id == 0) continue;
        json::Writer w;
        w.beginObject();
        history::writeEventMembers(w, e);
        w.endObject();
        pendingEvents.push_back(std::string(w.text()));  // at its size
    }
    for (const auto& s : states) {
        // Only what the page shows of a state: its last contact comes with the record.
        json::Writer w;
        w.beginObject();
        history::writeStateMembers(w, s);
        w.endObject();
        pendingStates.insert_or_assign(s.id, PendingState{{s.online, s.checked, s.retired, s.since}, std::string(w.text())});
    }
    armFlushLocked();
}

void LiveHub::State::armFlushLocked() {
    if (flushArmed) return;
    flushArmed = true;
    // The flush waits until a second after the last one: changes that come
    // meanwhile go out with it.
    asio::post(strand, [self = shared_from_this()] {
        if (self->strandStopped) return;
        self->flushTimer.expires_at(
            std::max(std::chrono::steady_clock::now(), self->lastFlush + self->options.devicesEvery));
        self->flushTimer.async_wait([self](const boost::system::error_code& ec) {
            if (!ec && !self->strandStopped) self->flush();
        });
    });
}

void LiveHub::State::flush() {
    std::set<std::string> devices;
    std::vector<std::string> events;
    std::map<std::string, PendingState> states;
    {
        std::lock_guard lock(mu);
        devices.swap(pendingDevices);
        events.swap(pendingEvents);
        states.swap(pendingStates);
        flushArmed = false;
    }
    lastFlush = std::chrono::steady_clock::now();
    bool appended = false;

    if (!devices.empty()) {
        std::string data = "[";
        bool first = true;
        for (const auto& id : devices) {
            const auto record = inventory.DbDeviceListRecordJson(id);
            if (!record) continue;
            if (!first) data += ',';
            first = false;
            data += *record;
        }
        data += ']';
        if (!first) {
            log.append("devices", data);
            appended = true;
        }
    }

    json::Writer w;
    w.beginObject();
    bool anyState = false;
    for (const auto& [id, s] : states) {
        const auto it = sentStates.find(id);
        if (it != sentStates.end() && it->second == s.sent) continue;
        sentStates.insert_or_assign(id, s.sent);
        w.key(id).encoded(s.members);
        anyState = true;
    }
    w.endObject();
    if (anyState) {
        log.append("states", w.take());
        appended = true;
    }

    for (const auto& e : events) {
        log.append("event", e);
        appended = true;
    }
    if (appended) wakeStreams();
}

void LiveHub::State::wakeStreams() {
    std::erase_if(streams, [](const std::weak_ptr<StreamCore>& w) { return w.expired(); });
    for (const auto& w : streams)
        if (const auto s = w.lock()) s->timer.cancel();
}

std::string LiveHub::State::scanData() const {
    const auto p = scanner.progress();
    json::Writer w;
    w.beginObject();
    w.key("running").boolean(p.running);
    w.key("probed").integer(static_cast<std::int64_t>(p.probed));
    w.key("total").integer(static_cast<std::int64_t>(p.total));
    w.endObject();
    return w.take();
}

// The scanner tells no one of each probe: while a page watches, its progress
// is read twice a second and sent when it moved.
void LiveHub::State::watchScan() {
    if (scanWatching || strandStopped) return;
    scanWatching = true;
    asio::co_spawn(
        strand,
        [this, self = shared_from_this()]() -> asio::awaitable<void> {
            RunningMark mark(*self);
            lastScan = scanData();
            while (!strandStopped && open.load() > 0) {
                scanTimer.expires_after(options.scanEvery);
                co_await scanTimer.async_wait(asio::as_tuple(asio::use_awaitable));
                if (strandStopped) break;
                std::string now = scanData();
                if (now == lastScan) continue;
                lastScan = std::move(now);
                log.append("scan", lastScan);
                wakeStreams();
            }
            scanWatching = false;
        },
        asio::detached);
}

void LiveHub::State::release(StreamCore& s) {
    if (!s.released.exchange(true)) --open;
}

LiveHub::LiveHub(asio::any_io_executor loop, Inventory& inventory, history::History* history,
                 lanTamrixScanner& scanner, HubOptions options)
    : state_(std::make_shared<State>(std::move(loop), inventory, history, scanner, options)) {
    // A load at start is not a change a page has to be told of: it loads the list.
    subscription_ = inventory.changes().subscribe([st = state_](const InventoryChange& c) {
        if (c.kind != InventoryChange::Kind::Loaded && !c.after.Id.empty()) st->noteDevice(c.after.Id);
    });
    // The history keeps its listeners as long as it lives, which can be
    // after this hub and its loop are gone: they hold the state weakly, so
    // its timers end with the hub, on a loop that still runs.
    if (history) {
        history->onEvents([weak = std::weak_ptr<State>(state_)](const std::vector<history::Event>& events) {
            if (const auto st = weak.lock()) st->noteWritten(events, {});
        });
        history->onStates([weak = std::weak_ptr<State>(state_)](const std::vector<history::DeviceState>& states) {
            if (const auto st = weak.lock()) st->noteWritten({}, states);
        });
    }
}

LiveHub::~LiveHub() { stop(); }

std::shared_ptr<http::StreamSource> LiveHub::open(std::optional<std::string_view> lastEventId) {
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopped) return nullptr;
    }
    std::size_t n = state_->open.load();
    do {
        if (n >= state_->options.maxStreams) return nullptr;
    } while (!state_->open.compare_exchange_weak(n, n + 1));
    std::optional<std::uint64_t> resume;
    // An id that is not one of ours resumes from nothing: the page loads the list.
    if (lastEventId) resume = MessageLog::parseId(*lastEventId).value_or(0);
    return makeEventStream(state_, resume);
}

std::size_t LiveHub::openStreams() const { return state_->open.load(); }

void LiveHub::stop() {
    subscription_.reset();
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    asio::post(state_->strand, [st = state_] {
        st->strandStopped = true;
        st->flushTimer.cancel();
        st->scanTimer.cancel();
        for (const auto& w : st->streams)
            if (const auto s = w.lock()) {
                s->closed = true;
                s->timer.cancel();
                if (s->writer) s->writer->close();
            }
        st->streams.clear();
    });
    std::unique_lock lock(state_->runningMu);
    state_->runningDone.wait_for(lock, kStopWait, [&] { return state_->running == 0; });
}

}  // namespace tamrix::live
