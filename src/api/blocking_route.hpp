#pragma once
// A route whose handler blocks for long (a whole LAN scan, an upload) runs
// on the site's pool for blocking work, so that it never holds one of the
// server's few threads while every other request waits.
#include <exception>
#include <functional>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/router.hpp"
#include "log/log.hpp"

namespace tamrix {

inline http::AsyncHandler onBlockingWork(boost::asio::thread_pool& pool, http::Handler handler) {
    return [&pool, handler = std::move(handler)](std::shared_ptr<http::Context> c, std::function<void()> done) {
        boost::asio::post(pool, [handler, c = std::move(c), done = std::move(done)] {
            try {
                handler(*c);
            } catch (const std::exception& e) {
                log::error("http handler failed", {{"path", c->path()}, {"error", e.what()}});
                c->write(500, "text/plain; charset=utf-8", std::string());
            } catch (...) {
                log::error("http handler failed", {{"path", c->path()}, {"error", "unknown fault"}});
                c->write(500, "text/plain; charset=utf-8", std::string());
            }
            done();
        });
    };
}

}  // namespace tamrix
