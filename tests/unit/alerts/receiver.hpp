#pragma once
// A webhook or ntfy receiver: a real HTTP server on 127.0.0.1 (the
// program's own server) recording every POST to its path and answering
// with the statuses a test scripts, or not at all ("hang") until released.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/envelope.hpp"
#include "http/router.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::alerts::testing {

struct Received {
    std::map<std::string, std::string> headers;  // by lower-case name
    std::string body;
};

class Receiver {
public:
    static constexpr int kHang = -1;

    explicit Receiver(std::string path = "/hook") : path_(std::move(path)) {
        auto router = std::make_shared<http::Router>();
        router->handleAsync("POST", path_, [this](std::shared_ptr<http::Context> c, std::function<void()> done) {
            Received r;
            for (const auto& field : c->request())
                r.headers[lower(std::string(field.name_string()))] = std::string(field.value());
            r.body = c->request().body();
            int status = 200;
            std::string answer = "ok";
            {
                std::lock_guard lock(mu_);
                received_.push_back(std::move(r));
                if (!script_.empty()) {
                    status = script_.front().first;
                    answer = script_.front().second;
                    script_.pop_front();
                }
                changed_.notify_all();
                if (status == kHang) {
                    hung_.push_back([c, done] {
                        c->write(200, "text/plain", "late");
                        done();
                    });
                    return;
                }
            }
            c->write(static_cast<unsigned>(status), "text/plain", answer);
            done();
        });
        server_ = std::make_unique<tamrix::testing::RunningServer>(router);
    }
    ~Receiver() {
        release();
        server_.reset();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + path_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    // The answers to the next requests, in order (then 200 "ok").
    void script(std::vector<std::pair<int, std::string>> answers) {
        std::lock_guard lock(mu_);
        script_.assign(answers.begin(), answers.end());
    }
    // Answers the requests left hanging.
    void release() {
        std::vector<std::function<void()>> hung;
        {
            std::lock_guard lock(mu_);
            hung.swap(hung_);
        }
        for (auto& h : hung) h();
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mu_);
        return received_;
    }
    // Waits until `count` requests came (or a generous deadline passed:
    // the test's assertions then say what is missing).
    std::vector<Received> waitFor(std::size_t count, std::function<void()> poke = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock lock(mu_);
        while (received_.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (poke) {
                lock.unlock();
                poke();
                lock.lock();
            }
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return received_;
    }

private:
    static std::string lower(std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }
    std::string path_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::deque<std::pair<int, std::string>> script_;
    std::vector<std::function<void()>> hung_;
    std::unique_ptr<tamrix::testing::RunningServer> server_;
};

}  // namespace tamrix::alerts::testing
