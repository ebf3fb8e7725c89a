#pragma once
// What discovery does with the id a device reports, where the id itself is
// the fault: a device whose id changes at every answer, and two devices that
// report the same id from two addresses.
//
// - An address may add at most 3 new records a day. Beyond that it is
//   skipped until the next day, with one WARN, instead of adding a record at
//   every scan for ever.
// - An id whose record is at another address that still answers with that
//   id (the probe asks it again) is a conflict: the record stays where it is,
//   and the conflict is reported once per pair and day, instead of the record
//   moving back and forth at every scan.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace tamrix {

class IdentityGuard {
public:
    static constexpr int kMaxNewRecordsPerDay = 3;

    struct Options {
        // The local calendar day (unset: the system's local date).
        std::function<std::int64_t()> day;
        // Told once per pair and day: the id, the address its record keeps,
        // the other address that reports it.
        std::function<void(const std::string& id, const std::string& recordIp, const std::string& otherIp)> onConflict;
    };

    IdentityGuard();
    explicit IdentityGuard(Options options);

    // Before a probe: the address is skipped for the rest of the day.
    bool skipped(std::string_view ip);
    // The device at ip reports `id`, which no record holds: true when the
    // address may add it (and counts it), false when it has added its day's
    // share (the address is then skipped until tomorrow).
    bool mayAddRecord(std::string_view ip, std::string_view id);
    // The device at otherIp reports the id of the record at recordIp, whose
    // device still answers with it: says so once per pair and day.
    void conflict(std::string_view id, std::string_view recordIp, std::string_view otherIp);

private:
    void newDay();

    Options options_;
    std::mutex mu_;
    std::int64_t day_ = -1;
    std::map<std::string, int, std::less<>> newRecords_;  // by address, today
    std::set<std::string, std::less<>> skipped_;          // addresses skipped today
    std::set<std::tuple<std::string, std::string, std::string>> conflicts_;  // (id, record ip, other ip) told today
};

}  // namespace tamrix
