#pragma once
// The live stream's messages of the last while, each framed as an event
// stream message with its id, so that a page that lost its stream can resume
// after the last id it saw without a gap. Bounded by count and by bytes: a
// page that was away longer than the log holds is told to load the list again.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::live {

struct Message {
    std::uint64_t id = 0;
    std::string frame;  // "id: ..\nevent: ..\ndata: ..\n\n"
};

// The frame of one message; `data` is one line of JSON.
std::string frameOf(std::uint64_t id, std::string_view event, std::string_view data);

class MessageLog {
public:
    struct Limits {
        std::size_t messages = 4096;
        std::size_t bytes = 16 * 1024 * 1024;
    };
    // Ids start above `base` (a value of this run of the program, so that an
    // id of an earlier run is not taken for one of this run).
    explicit MessageLog(std::uint64_t base, Limits limits);
    MessageLog(std::uint64_t base) : MessageLog(base, Limits{}) {}

    // Appends a message and returns its id.
    std::uint64_t append(std::string_view event, std::string_view data);
    // The id of the last message (the base before the first).
    std::uint64_t lastId() const noexcept { return next_ - 1; }
    // The id the next message will get, for a message sent outside the log.
    std::uint64_t peekNextId() const noexcept { return next_; }

    // The messages after `id`; none when `id` is the last. Nullopt when some
    // of them are no longer held, or `id` is not one this log gave.
    std::optional<std::vector<std::shared_ptr<const Message>>> after(std::uint64_t id) const;

    // Parses a Last-Event-ID header value; nullopt for anything but digits.
    static std::optional<std::uint64_t> parseId(std::string_view text);

private:
    std::uint64_t base_;
    std::uint64_t next_;
    Limits limits_;
    std::size_t bytes_ = 0;
    std::deque<std::shared_ptr<const Message>> held_;
};

}  // namespace tamrix::live
