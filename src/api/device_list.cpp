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

struct ListAnswer {
    std::mutex mu;  // held while rebuilding, so concurrent requests wait for one build
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> body;
};

std::shared_ptr<const std::string> currentAnswer() {
    static ListAnswer* cache = new ListAnswer;  // never destroyed: requests may outlive main
    const std::uint64_t version = DbDeviceVersion();
    std::lock_guard lock(cache->mu);
    if (cache->body && cache->version == version) return cache->body;
    auto body = std::make_shared<std::string>(http::kOkDataOpen);
    cache->version = DbAppendDeviceListJson(*body);
    *body += http::kOkDataClose;
    cache->body = std::move(body);
    return cache->body;
}

void deviceList(http::Context& c) { http::returnOkEncoded(c, currentAnswer()); }

}  // namespace

void registerDeviceListRoute(http::Router::Group& api) { api.GET("/devices", deviceList); }

}  // namespace tamrix
