// GET /api/devices: every device of the inventory, in the store's order.
//
// The answer is encoded once per inventory version and shared by every
// request until the inventory changes: concurrent requests send the same
// immutable buffer instead of each encoding and holding its own copy. Its
// gzip form, for clients that ask for it, is made once per version too.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/routes.hpp"
#include "common/gzip.hpp"
#include "http/content_coding.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

// The last answer built and the inventory version it shows.
class ListAnswer {
public:
    explicit ListAnswer(const Inventory& inventory) : inventory_(inventory) {}

    std::shared_ptr<const std::string> current() {
        std::unique_lock lock(mu_);
        return currentLocked(lock);
    }

    std::shared_ptr<const std::string> gzipped() {
        std::unique_lock lock(mu_);
        const auto body = currentLocked(lock);
        if (gzipped_ && gzippedOf_ == body) return gzipped_;
        if (compressing_ && gzipped_) return gzipped_;
        compressing_ = true;
        lock.unlock();
        auto packed = std::make_shared<const std::string>(gzip::compress(*body));
        lock.lock();
        compressing_ = false;
        if (body == body_) {
            gzipped_ = packed;
            gzippedOf_ = body;
        }
        return packed;
    }

private:
    // One request encodes a new version at a time, without the lock; the
    // requests that come meanwhile get the answer before it (no server
    // thread waits on another's encoding, a scrape of the metrics page
    // included). The first answer is waited for.
    std::shared_ptr<const std::string> currentLocked(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t version = inventory_.DbDeviceVersion();
        if (body_ && version_ == version) return body_;
        if (encoding_) {
            if (body_) return body_;
            encoded_.wait(lock, [this] { return !encoding_; });
            if (body_) return body_;
        }
        encoding_ = true;
        lock.unlock();
        auto body = std::make_shared<std::string>(http::kOkDataOpen);
        std::uint64_t encodedVersion = 0;
        try {
            encodedVersion = inventory_.DbAppendDeviceListJson(*body);
            *body += http::kOkDataClose;
        } catch (...) {
            lock.lock();
            encoding_ = false;
            encoded_.notify_all();
            throw;
        }
        lock.lock();
        encoding_ = false;
        encoded_.notify_all();
        if (!body_ || encodedVersion >= version_) {
            body_ = body;
            version_ = encodedVersion;
        }
        return body;
    }

    const Inventory& inventory_;
    std::mutex mu_;
    std::condition_variable encoded_;
    bool encoding_ = false;     // a request is encoding a newer version
    bool compressing_ = false;  // a request is compressing the current one
    std::uint64_t version_ = 0;
    std::shared_ptr<const std::string> body_;
    std::shared_ptr<const std::string> gzipped_;
    std::shared_ptr<const std::string> gzippedOf_;  // the body it holds
};

}  // namespace

void registerDeviceListRoute(http::Router::Group& api, Inventory& inventory) {
    auto answer = std::make_shared<ListAnswer>(inventory);
    api.GET("/devices", [answer](http::Context& c) {
        if (http::acceptsGzip(c.request())) {
            http::returnOkEncoded(c, answer->gzipped());
            http::markGzipped(c);
        } else {
            http::returnOkEncoded(c, answer->current());
            http::markVaryEncoding(c);
        }
    });
}

}  // namespace tamrix
