// A device reply is at most 1 MB: hostile loopback devices send more, framed
// every way HTTP allows, and both the blocking query and the device query
// client refuse it with the same error after the usual four attempts.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "raw_device.hpp"
#include "rpc/device_query_client.hpp"
#include "rpc/http_post.hpp"
#include "rpc/queries.hpp"
#include "rpc/rpc.hpp"
#include "unit/discovery/log_capture.hpp"

namespace tamrix {
namespace {

constexpr std::size_t kLimit = rpc_detail::kMaxReplyBody;
constexpr std::size_t kMegabyte = 1024 * 1024;

// A well-formed reply body of exactly `size` bytes.
std::string replyOfSize(std::size_t size) {
    const std::string head = R"({"id":1,"result":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::string withLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string chunked(const std::string& body) {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n";
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
        const std::string piece = body.substr(at, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// No length and no chunks: the body ends when the device closes.
std::string unframed(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

TEST(DeviceReplyLimit, RepliesOverOneMegabyteFailInBothForms) {
    const std::string overLimit =
        "error calling Tamrix.GetStatus: error decoding response from device: reply body over the limit of 1048576 bytes";
    struct Case {
        const char* name;
        std::string response;
        bool accepted;
    };
    const Case cases[] = {
        {"declared length at the limit", withLength(replyOfSize(kLimit)), true},
        {"declared length one byte over", withLength(replyOfSize(kLimit + 1)), false},
        {"declared 8 MB", withLength(replyOfSize(8 * kMegabyte)), false},
        {"chunked at the limit", chunked(replyOfSize(kLimit)), true},
        {"chunked 2 MB", chunked(replyOfSize(2 * kMegabyte)), false},
        {"unframed 2 MB", unframed(replyOfSize(2 * kMegabyte)), false},
        {"a whole reply, then 2 MB more", withLength(replyOfSize(200) + std::string(2 * kMegabyte, ' ')), false},
    };
    DeviceQueryClient client;
    for (const Case& c : cases) {
        testing::RawDevice blockingTarget(c.response);
        testing::RawDevice clientTarget(c.response);
        auto blocking = TamrixLanRpcGetStatus(blockingTarget.address());
        auto viaClient =
            client.runAndWait([&](DeviceQueryClient& cl) { return cl.getStatus(clientTarget.address()); });
        for (const auto* result : {&blocking, &viaClient}) {
            if (c.accepted) {
                ASSERT_TRUE(*result) << c.name << ": " << result->error().message();
                EXPECT_TRUE((***result)["pad"].is_string()) << c.name;
            } else {
                ASSERT_FALSE(*result) << c.name;
                EXPECT_EQ(result->error().message(), overLimit) << c.name;
                EXPECT_EQ(result->error().code(), std::errc::message_size) << c.name;
            }
        }
        const std::size_t attempts = c.accepted ? 1 : 4;
        EXPECT_EQ(blockingTarget.requests(), attempts) << c.name;
        EXPECT_EQ(clientTarget.requests(), attempts) << c.name;
    }
}

// With no target the body is never read, so its size does not matter.
TEST(DeviceReplyLimit, CallWithoutTargetDoesNotReadTheBody) {
    testing::RawDevice device(withLength(replyOfSize(2 * kMegabyte)));
    EXPECT_FALSE(TamrixRpc(device.address(), "Tamrix.GetStatus", nullptr, std::monostate{}));
    EXPECT_EQ(device.requests(), 1u);
}

// A device that keeps sending too much is said once an hour, with the size
// it declared (or that it ran past the limit) and the limit, not at every
// attempt of every query.
TEST(DeviceReplyLimit, OversizedReplyIsOneWarnPerDeviceAndHour) {
    struct Case {
        const char* name;
        std::string response;
        std::string size;
    };
    const Case cases[] = {
        {"declared length", withLength(replyOfSize(8 * kMegabyte)), "8388608"},
        {"chunked", chunked(replyOfSize(2 * kMegabyte)), "\"more than 1048576\""},
        {"at the limit", withLength(replyOfSize(kLimit)), ""},
    };
    DeviceQueryClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RawDevice device(c.response);
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            (void)TamrixLanRpcGetStatus(device.address());
            (void)client.runAndWait([&](DeviceQueryClient& cl) { return cl.getConfig(device.address()); });
        }
        const std::string line = "WARN device reply over the size limit is refused ip=" + device.address() +
                                 " size=" + c.size + " limit=1048576";
        if (c.size.empty()) {
            EXPECT_EQ(log.count("device reply over the size limit"), 0u) << ::testing::PrintToString(log.lines());
        } else {
            EXPECT_EQ(log.count("device reply over the size limit"), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_EQ(log.count(line), 1u) << ::testing::PrintToString(log.lines());
        }
    }
}

}  // namespace
}  // namespace tamrix
