#pragma once
// The alerts' rows in site.sqlite: the outbox of messages waiting to be
// delivered or retried (bounded: the oldest is dropped beyond kMaxOutbox),
// the delivery log (the last kKeepDeliveries) and the alerts firing.
// Without a file everything is kept in memory only, with the same bounds.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alerts/payload.hpp"
#include "alerts/rules.hpp"
#include "common/error.hpp"
#include "history/sqlite.hpp"

namespace tamrix::alerts {

inline constexpr std::size_t kMaxOutbox = 500;
inline constexpr std::size_t kKeepDeliveries = 200;
// A message's body beyond this is cut (its alert list shortened) so that a
// row, and the memory a delivery holds, stay bounded.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

struct OutboxRow {
    std::int64_t id = 0;
    std::string channelId;
    Millis createdMs = 0;
    Millis dueMs = 0;
    int attempt = 0;  // attempts made so far
    std::string summary;
};

struct Delivery {
    std::int64_t id = 0;
    Millis time = 0;
    std::string channelId;
    std::string channelName;
    std::string summary;
    std::string outcome;  // delivered, failed, retrying, dropped
    int status = 0;       // 0: no reply
    std::string error;
    int attempt = 0;
};

class AlertFile {
public:
    explicit AlertFile(std::optional<std::filesystem::path> file);

    // Adds a message; beyond kMaxOutbox the oldest rows are dropped and
    // returned (for the WARN and the log).
    Result<std::vector<OutboxRow>> enqueue(const std::string& channelId, const Outgoing& message, Millis now);
    std::vector<OutboxRow> pending();
    Result<Outgoing> message(std::int64_t id);
    void reschedule(std::int64_t id, int attempt, Millis due);
    void remove(std::int64_t id);
    std::size_t outboxRows();

    void logDelivery(Delivery d);
    std::vector<Delivery> deliveries();  // newest first

    void saveFiring(const std::vector<FiringAlert>& firing);
    std::vector<FiringAlert> loadFiring();

private:
    std::mutex mu_;
    std::unique_ptr<history::sql::Connection> db_;
    // Without a file.
    std::deque<std::pair<OutboxRow, std::string>> memOutbox_;
    std::deque<Delivery> memLog_;
    std::int64_t nextId_ = 1;
};

}  // namespace tamrix::alerts
