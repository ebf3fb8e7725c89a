#pragma once
// The live hub's state (internal to src/live): what waits to be sent, the
// message log and the open streams. Everything but the pending changes is
// touched on the strand only.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "history/device_state.hpp"
#include "history/event.hpp"
#include "live/live_hub.hpp"

namespace tamrix::live {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// One open stream.
struct StreamCore {
    explicit StreamCore(const Strand& strand) : timer(strand) {}
    boost::asio::steady_timer timer;  // the keep-alive wait; cancelled to wake it
    std::shared_ptr<http::StreamWriter> writer;
    std::optional<std::uint64_t> resumeAfter;
    std::uint64_t cursor = 0;  // the id of the last message sent
    bool closed = false;
    std::atomic<bool> released{false};  // its place counted back
};

struct LiveHub::State : std::enable_shared_from_this<LiveHub::State> {
    State(boost::asio::any_io_executor loop, Inventory& inv, history::History* h, lanTamrixScanner& sc, HubOptions o);

    Strand strand;
    Inventory& inventory;
    history::History* history;
    lanTamrixScanner& scanner;
    const HubOptions options;

    // What a states message says of a device.
    struct SentState {
        bool online, checked, retired;
        history::Millis since;
        bool operator==(const SentState&) const = default;
    };
    // A state as it waits for the next message: encoded when the history
    // hands it over, so that a site's worth of states (a load) waits as
    // short texts, not as copies of every state.
    struct PendingState {
        SentState sent;
        std::string members;  // the state's object, compact
    };

    // Pending changes, from the inventory's and the history's threads.
    std::mutex mu;
    std::set<std::string> pendingDevices;
    std::vector<std::string> pendingEvents;  // each event's message data, compact
    std::map<std::string, PendingState> pendingStates;
    bool flushArmed = false;
    bool stopped = false;  // guarded by mu

    // Strand only.
    MessageLog log;
    boost::asio::steady_timer flushTimer;
    std::chrono::steady_clock::time_point lastFlush{};
    // What the last states message said of each device.
    std::map<std::string, SentState, std::less<>> sentStates;
    std::vector<std::weak_ptr<StreamCore>> streams;
    bool scanWatching = false;
    boost::asio::steady_timer scanTimer;
    std::string lastScan;  // the data of the last scan message
    bool strandStopped = false;

    std::atomic<std::size_t> open{0};
    // Coroutines still running; stop() waits for none.
    std::mutex runningMu;
    std::condition_variable runningDone;
    int running = 0;

    // Queued from any thread: a flush within the rate.
    void noteDevice(const std::string& id);
    void noteWritten(const std::vector<history::Event>& events, const std::vector<history::DeviceState>& states);
    void armFlushLocked();
    // On the strand.
    void flush();
    void wakeStreams();
    void watchScan();
    std::string scanData() const;
    void release(StreamCore& s);
};

// Counts a coroutine as running for as long as it lives.
class RunningMark {
public:
    explicit RunningMark(LiveHub::State& st) : st_(st) {
        std::lock_guard lock(st_.runningMu);
        ++st_.running;
    }
    ~RunningMark() {
        std::lock_guard lock(st_.runningMu);
        --st_.running;
        st_.runningDone.notify_all();
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    LiveHub::State& st_;
};

// The stream answer of a page (event_stream.cpp).
std::shared_ptr<http::StreamSource> makeEventStream(std::shared_ptr<LiveHub::State> st,
                                                    std::optional<std::uint64_t> resumeAfter);

}  // namespace tamrix::live
