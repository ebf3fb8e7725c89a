#pragma once
// A throw-away network namespace made by the lab script, and the calling
// thread moved into it, so that the test's own sockets (a client, a listener
// holding a port, a simulated device) live next to the executable under test.
// Needs root.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrix::process_testing {

class Lab {
public:
    // `devices`: addresses added to the lab's peer link, one /32 each, where a
    // simulated device can listen.
    explicit Lab(const std::vector<std::string>& devices = {});
    // Returns the thread to its own namespace, then lets the lab script remove
    // the namespace and end whatever still runs in it.
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    const std::string& name() const { return name_; }

    // Runs `ip -n <lab> args...`; throws when it fails.
    void ip(const std::vector<std::string>& args) const;

    // Takes 127.0.0.1 off the lab's loopback interface: every bind to a
    // loopback address then fails.
    void dropLoopbackAddress() const;

private:
    int labPid_ = -1;
    int keepAlive_ = -1;   // the lab lasts while this pipe stays open
    int originalNs_ = -1;  // the namespace this thread came from
    std::string name_;
};

// Path of the system's ip command.
std::string ipCommand();

// True when the calling thread is in a namespace other than `originalNs`.
bool inOtherNamespace(int originalNs);

// The process tests' fixture: without root, which the lab's namespaces need,
// the test is skipped.
class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    }
};

}  // namespace tamrix::process_testing
