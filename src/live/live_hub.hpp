#pragma once
// What the live streams send: the records that changed (at most one message
// a second), the devices' state changes and the history's events as the
// history writes them, and the scan's progress (at most two a second while a
// page watches). It learns of changes from the inventory's notification and
// the history's, and keeps the messages of the last while in a log a page
// can resume from. Its work runs on a strand of the device query loop.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "discovery/scanner.hpp"
#include "http/stream.hpp"
#include "inventory/inventory.hpp"
#include "live/message_log.hpp"

namespace tamrix::history {
class History;
}

namespace tamrix::live {

struct HubOptions {
    std::size_t maxStreams = 16;
    std::chrono::milliseconds devicesEvery{1000};
    std::chrono::milliseconds scanEvery{500};
    std::chrono::milliseconds keepAlive{15'000};
    MessageLog::Limits log;
};

class LiveHub {
public:
    // The history may be null (a site without one): no states, no events.
    LiveHub(boost::asio::any_io_executor loop, Inventory& inventory, history::History* history,
            lanTamrixScanner& scanner, HubOptions options = {});
    ~LiveHub();  // stop()
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    // A stream for a page whose last message had `lastEventId` (nullopt: a
    // page that saw none); null when the most streams are open already.
    std::shared_ptr<http::StreamSource> open(std::optional<std::string_view> lastEventId);
    std::size_t openStreams() const;

    // Ends every stream and the work in progress, and waits (briefly) until
    // their coroutines have ended; nothing is sent after. Not on the loop.
    void stop();

    struct State;  // shared with the streams and the subscriptions

private:
    std::shared_ptr<State> state_;
    InventoryChanges::Subscription subscription_;
};

}  // namespace tamrix::live
