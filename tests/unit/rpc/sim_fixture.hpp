#pragma once
// A device simulator per test, each device on its own random 127.x.y.z:80
// address so that test processes running side by side never collide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_setup.hpp"
#include "simulator.hpp"

namespace tamrix::testing {

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { sim.start(); }

    // A device as "PROFILE+MODE..." says; the empty text on failure.
    std::string device(std::string_view setup) {
        auto parsed = devsim::parseDeviceSetup(setup);
        if (!parsed) {
            ADD_FAILURE() << setup << ": " << parsed.error().message();
            return {};
        }
        auto address = sim.addOnFreeLoopback(*parsed);
        if (!address) {
            ADD_FAILURE() << "cannot bind a loopback address: " << address.error().message();
            return {};
        }
        return *address;
    }

    std::size_t requestsTo(const std::string& address) const { return sim.requests(address).size(); }

    devsim::Simulator sim;
};

// Wall time of a call, for correctness bounds (never speed goals).
template <class F>
std::chrono::milliseconds timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace tamrix::testing
