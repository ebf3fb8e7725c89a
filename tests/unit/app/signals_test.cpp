// Interrupt and termination reach the shutdown queue instead of ending the
// process, and the default action is back after release.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "app/shutdown_queues.hpp"
#include "platform/signals.hpp"

namespace tamrix::platform {
namespace {

using app::ReceivedSignal;
using app::ShutdownQueues;
using namespace std::chrono_literals;

std::unique_ptr<SignalRelay> relayInto(ShutdownQueues& queues) {
    auto relay = SignalRelay::start([&queues](int number) { queues.postSignal(number); });
    if (!relay) ADD_FAILURE() << relay.error().message();
    return relay ? std::move(*relay) : nullptr;
}

bool hasDefaultAction(int signalNumber) {
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(SignalRelay, DeliversInterruptAndTerminationByNumberUntilReleased) {
    for (int sent : {SIGINT, SIGTERM}) {
        ShutdownQueues queues;
        auto relay = relayInto(queues);
        ASSERT_TRUE(relay);
        // Two in a row: the second is absorbed by the full slot.
        ASSERT_EQ(::kill(::getpid(), sent), 0);
        ASSERT_EQ(::kill(::getpid(), sent), 0);

        auto cause = queues.waitFor(10s);
        ASSERT_TRUE(cause) << "signal " << sent << " never arrived";
        ASSERT_TRUE(std::holds_alternative<ReceivedSignal>(*cause));
        EXPECT_EQ(std::get<ReceivedSignal>(*cause).number, sent == SIGINT ? kSignalInterrupt : kSignalTerminate);

        relay->release();
        EXPECT_TRUE(hasDefaultAction(SIGINT));
        EXPECT_TRUE(hasDefaultAction(SIGTERM));
    }
}

TEST(SignalRelay, OnlyOneRegistrationAtATime) {
    ShutdownQueues queues;
    auto first = relayInto(queues);
    ASSERT_TRUE(first);
    auto second = SignalRelay::start([](int) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "signal handling is already registered");

    first->release();
    first->release();  // idempotent
    auto again = relayInto(queues);
    EXPECT_TRUE(again);
}

TEST(SignalRelay, OtherThreadsBlockedInSystemCallsAreNotInterrupted) {
    ShutdownQueues queues;
    auto relay = relayInto(queues);
    ASSERT_TRUE(relay);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<ssize_t> result{-2};
    std::atomic<bool> started{false};
    std::thread reader([&] {
        char byte;
        started = true;
        result = ::read(fds[0], &byte, 1);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // let it block in read()
    const int sent = ::pthread_kill(reader.native_handle(), SIGINT);
    // Some runtimes (the thread sanitizer's) hold a signal back until the
    // blocking call returns, so delivery is awaited again after the read.
    bool delivered = queues.waitFor(2s).has_value();

    // Had the handler interrupted it, read() would have returned -1 (EINTR).
    EXPECT_EQ(result.load(), -2);
    EXPECT_EQ(::write(fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(delivered || queues.waitFor(10s).has_value());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace tamrix::platform
