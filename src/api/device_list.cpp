// GET /api/devices: every device of the inventory, in the store's order.
//
// The answer is encoded once per inventory version and shared by every
// request until the inventory changes: concurrent requests send the same
// immutable buffer instead of each encoding and holding its own copy.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/routes.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

// The last answer built and the inventory version it shows.
class ListAnswer {
public:
    explicit ListAnswer(const Inventory& inventory) : inventory_(inventory) {}

    std::shared_ptr<const std::string> current() {
        const std::uint64_t version = inventory_.DbDeviceVersion();
        std::lock_guard lock(mu_);
        if (body_ && version_ == version) return body_;
        auto body = std::make_shared<std::string>(http::kOkDataOpen);
        version_ = inventory_.DbAppendDeviceListJson(*body);
        *body += http::kOkDataClose;
        body_ = std::move(body);
        return body_;
    }

private:
    const Inventory& inventory_;
    std::mutex mu_;  // held while rebuilding, so concurrent requests wait for one build
    std::uint64_t version_ = 0;
    std::shared_ptr<const std::string> body_;
};

}  // namespace

void registerDeviceListRoute(http::Router::Group& api, Inventory& inventory) {
    auto answer = std::make_shared<ListAnswer>(inventory);
    api.GET("/devices", [answer](http::Context& c) { http::returnOkEncoded(c, answer->current()); });
}

}  // namespace tamrix
