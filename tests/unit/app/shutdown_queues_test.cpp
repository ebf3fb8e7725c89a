// The main task's wait on the two one-slot queues.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shutdown_queues.hpp"

namespace tamrix::app {
namespace {

using namespace std::chrono_literals;

// Flattens either kind of cause into one string, so a case can list what it expects as plain text.
// std::get throws std::bad_variant_access if the cause is not an Error.
std::string describe(const ShutdownCause& cause) {
    if (const auto* s = std::get_if<ReceivedSignal>(&cause)) return "signal " + std::to_string(s->number);
    return "error " + std::get<Error>(cause).message();
}

TEST(ShutdownQueues, EachQueueKeepsOneValueAndPostsNeverBlock) {
    struct Case {
        const char* name;
        std::function<void(ShutdownQueues&)> post;
        std::vector<std::string> taken;  // everything that can be taken, in order
    };
    // The third case posts the error before the signal yet expects the signal first: the order of
    // taking does not follow the order of posting.
    const Case cases[] = {
        {"second signal is dropped",
         [](ShutdownQueues& q) { q.postSignal(2); q.postSignal(15); },
         {"signal 2"}},
        {"second server error is dropped",
         [](ShutdownQueues& q) { q.postServerError(Error("accept failed")); q.postServerError(Error("closed")); },
         {"error accept failed"}},
        {"both queues hold a value",
         [](ShutdownQueues& q) { q.postServerError(Error("closed")); q.postSignal(15); },
         {"signal 15", "error closed"}},
    };
    for (const auto& c : cases) {
        ShutdownQueues queues;
        c.post(queues);
        // A zero wait gives an empty result once nothing is queued, and that ends the loop.
        std::vector<std::string> taken;
        while (auto cause = queues.waitFor(0ms)) taken.push_back(describe(*cause));
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

TEST(ShutdownQueues, WaitEndsWhenAnotherThreadPosts) {
    ShutdownQueues queues;
    // The pause makes it likely that the main thread is already blocked in waitAny() when the
    // error is posted.
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        queues.postServerError(Error("accept failed"));
    });
    EXPECT_EQ(describe(queues.waitAny()), "error accept failed");
    // Destroying a thread that is still joinable calls std::terminate, so the join must come
    // before the end of the scope.
    poster.join();
}

}  // namespace
}  // namespace tamrix::app
