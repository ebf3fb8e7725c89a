// The log a stream resumes from: what it gives after an id, and when it
// cannot (the id is not one of its own, or the messages after it are gone).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "live/message_log.hpp"

namespace tamrix::live {
namespace {

TEST(MessageLog, GivesTheMessagesAfterAnIdWhileItHoldsThem) {
    MessageLog log(1000, {.messages = 3, .bytes = 1 << 20});
    EXPECT_EQ(log.lastId(), 1000u);
    ASSERT_TRUE(log.after(1000));
    EXPECT_TRUE(log.after(1000)->empty());
    for (int i = 0; i < 5; ++i) log.append("devices", "[" + std::to_string(i) + "]");
    EXPECT_EQ(log.lastId(), 1005u);

    struct Case {
        std::uint64_t after;
        std::optional<std::size_t> count;  // nullopt: a gap, resync
    };
    const Case cases[] = {
        {1005, 0}, {1004, 1}, {1002, 3},
        {1001, std::nullopt},  // 1002 is no longer held
        {999, std::nullopt},   // below this run's ids
        {1006, std::nullopt},  // not given yet
    };
    for (const auto& c : cases) {
        const auto got = log.after(c.after);
        ASSERT_EQ(got.has_value(), c.count.has_value()) << c.after;
        if (!got) continue;
        ASSERT_EQ(got->size(), *c.count) << c.after;
        for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i]->id, c.after + 1 + i);
    }
    EXPECT_EQ(log.after(1004)->front()->frame, "id: 1005\nevent: devices\ndata: [4]\n\n");
}

TEST(MessageLog, ByteBoundDropsTheOldestButKeepsTheLast) {
    MessageLog log(0, {.messages = 100, .bytes = 64});
    const std::string big(100, 'x');
    log.append("event", "\"" + big + "\"");
    log.append("event", "\"" + big + "\"");
    EXPECT_FALSE(log.after(0));
    ASSERT_TRUE(log.after(1));
    EXPECT_EQ(log.after(1)->size(), 1u);
}

TEST(MessageLog, ParsesOnlyDigitIds) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"42", 42}, {" 7 ", 7}, {"", std::nullopt}, {"-1", std::nullopt}, {"1e3", std::nullopt},
        {"abc", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"18446744073709551616", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(MessageLog::parseId(text), want) << text;
}

}  // namespace
}  // namespace tamrix::live
