// GET /api/devices/:id: refreshes one known device over RPC and answers with
// its record carrying the objects just fetched (and the updated_at it had
// before the refresh). Only a device that answered with the record's own id
// moves the stored updated_at. The refresh is a job of the device query
// client: the request waits for the device without holding a thread.
#include <memory>
#include <string>

#include "api/routes.hpp"
#include "discovery/refresh.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

// The answer of one request, given exactly once: with the record and the
// fetched objects when the refresh ends, or as a refusal when a stop of the
// client drops the job before that.
class PendingAnswer {
public:
    PendingAnswer(std::shared_ptr<http::Context> c, std::function<void()> done, Device record)
        : c_(std::move(c)), done_(std::move(done)), record_(std::move(record)) {}
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() {
        if (done_) {
            http::returnError(*c_, std::string("the program is stopping"), 503);
            done_();
        }
    }

    void answer(DeviceRefresh fetched) {
        // Another device now answers at this address: its objects belong to
        // its own record (already updated by the refresh), never to this one.
        if (fetched.infoOk && fetched.reportedId != record_.Id) {
            fetched.status = nullptr;
            fetched.config = nullptr;
        }
        record_.TamrixStatus = fetched.status;
        record_.TamrixSetting = fetched.config;
        http::returnOk(*c_, [&](json::Writer& w) { writeDevice(w, record_); });
        std::exchange(done_, nullptr)();
    }

    const std::string& ip() const { return record_.ScanIp; }

private:
    std::shared_ptr<http::Context> c_;
    std::function<void()> done_;
    Device record_;
};

boost::asio::awaitable<void> refreshAndAnswer(DeviceQueryClient& client, DeviceRefresher& refresher,
                                              std::shared_ptr<PendingAnswer> pending) {
    // The refresh updates (and marks as refreshed) only the record of the
    // device that answered at this address. A record is never marked for a
    // device that did not answer or for another device that answers there
    // now: its updated_at is what tells the UI whether the device is online.
    DeviceRefresh fetched = co_await refresher.refresh(client, pending->ip());
    pending->answer(std::move(fetched));
}

void deviceGet(std::shared_ptr<http::Context> c, std::function<void()> done, const Inventory& inventory,
               DeviceQueryClient& client, DeviceRefresher& refresher) {
    auto record = inventory.DbDeviceFirst(c->param("id"));
    if (!record) {
        http::returnError(*c, std::string("device not found"), 404);
        done();
        return;
    }
    auto pending = std::make_shared<PendingAnswer>(std::move(c), std::move(done), std::move(*record));
    (void)client.submit([&refresher, pending](DeviceQueryClient& q) { return refreshAndAnswer(q, refresher, pending); });
}

}  // namespace

void registerDeviceGetRoute(http::Router::Group& api, Inventory& inventory, DeviceQueryClient& client,
                            DeviceRefresher& refresher) {
    api.GETAsync("/devices/:id", [&inventory, &client, &refresher](std::shared_ptr<http::Context> c,
                                                                    std::function<void()> done) {
        deviceGet(std::move(c), std::move(done), inventory, client, refresher);
    });
}

}  // namespace tamrix
