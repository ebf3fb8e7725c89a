/*
 * Frames messages as event-stream text and holds the newest in a deque. Ids rise by one per append
 * and trimming takes only from the front, so held ids stay consecutive and a resume point is found
 * by subtraction. The caller must serialise access, as nothing here locks.
 */
#include "live/message_log.hpp"

#include <charconv>

namespace tamrix::live {

std::string frameOf(std::uint64_t id, std::string_view event, std::string_view data) {
    std::string f;
    f.reserve(data.size() + event.size() + 40);
    f += "id: ";
    f += std::to_string(id);
    f += "\nevent: ";
    f += event;
    f += "\ndata: ";
    f += data;
    f += "\n\n";
    return f;
}

MessageLog::MessageLog(std::uint64_t base, Limits limits) : base_(base), next_(base + 1), limits_(limits) {}

std::uint64_t MessageLog::append(std::string_view event, std::string_view data) {
    auto m = std::make_shared<Message>();
    m->id = next_++;
    m->frame = frameOf(m->id, event, data);
    bytes_ += m->frame.size();
    held_.push_back(std::move(m));
    // The newest message stays even when its frame alone exceeds the byte limit.
    while (held_.size() > 1 && (held_.size() > limits_.messages || bytes_ > limits_.bytes)) {
        bytes_ -= held_.front()->frame.size();
        held_.pop_front();
    }
    return next_ - 1;
}

std::optional<std::vector<std::shared_ptr<const Message>>> MessageLog::after(std::uint64_t id) const {
    // The base itself is accepted: it is what lastId() gives before the first append.
    if (id < base_ || id > lastId()) return std::nullopt;
    std::vector<std::shared_ptr<const Message>> out;
    if (id == lastId()) return out;
    // Every id after `id` must still be held: the first one held is id + 1 or older.
    if (held_.empty() || held_.front()->id > id + 1) return std::nullopt;
    // With 101 at the front and id 103, from is 3, the index of 104.
    const std::size_t from = static_cast<std::size_t>(id + 1 - held_.front()->id);
    out.assign(held_.begin() + static_cast<std::ptrdiff_t>(from), held_.end());
    return out;
}

std::optional<std::uint64_t> MessageLog::parseId(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_prefix(0), text.remove_suffix(1);
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Rejects values past 64 bits and trailing characters, as in "12a".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace tamrix::live
