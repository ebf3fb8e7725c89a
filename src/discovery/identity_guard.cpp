/*
 * Keeps one day's memory, under one mutex, of how many new records each address added, which
 * addresses are skipped and which conflicts were told. Each public method calls newDay() first, so
 * a change of day empties all three before anything is looked up. Warnings and the conflict
 * callback come after the lock is released, so a slow callback does not hold up other callers.
 */
#include "discovery/identity_guard.hpp"

#include <ctime>
#include <utility>

#include "common/timestamp.hpp"
#include "log/log.hpp"

namespace tamrix {
namespace {

std::int64_t localDay() {
    // tm_yday is at most 365, so the factor 400 keeps years apart: 31 December 2025 gives 125 *
    // 400 + 364 = 50364, the next day 50400.
    const std::tm tm = localCalendar(std::time(nullptr));
    // A number that changes at local midnight.
    return static_cast<std::int64_t>(tm.tm_year) * 400 + tm.tm_yday;
}

}  // namespace

IdentityGuard::IdentityGuard() : IdentityGuard(Options{}) {}

IdentityGuard::IdentityGuard(Options options) : options_(std::move(options)) {
    if (!options_.day) options_.day = localDay;
}

// Called under mu_: what was counted and told is for one day.
void IdentityGuard::newDay() {
    const std::int64_t today = options_.day();
    if (today == day_) return;
    day_ = today;
    newRecords_.clear();
    skipped_.clear();
    conflicts_.clear();
}

bool IdentityGuard::skipped(std::string_view ip) {
    std::lock_guard lock(mu_);
    newDay();
    return skipped_.count(ip) > 0;
}

bool IdentityGuard::mayAddRecord(std::string_view ip, std::string_view id) {
    std::int64_t added = 0;
    {
        std::lock_guard lock(mu_);
        newDay();
        if (skipped_.count(ip)) return false;
        int& count = newRecords_[std::string(ip)];
        if (count < kMaxNewRecordsPerDay) {
            ++count;
            return true;
        }
        // Reached once per address and day: the fourth request lands here, later ones return at
        // the check above without another warning.
        skipped_.emplace(ip);
        added = count;
    }
    log::warn("device reports a new id at every answer, its address is skipped until tomorrow",
              {{"ip", ip}, {"id", id}, {"new_records", added}});
    return false;
}

void IdentityGuard::conflict(std::string_view id, std::string_view recordIp, std::string_view otherIp) {
    {
        std::lock_guard lock(mu_);
        newDay();
        if (!conflicts_.emplace(std::string(id), std::string(recordIp), std::string(otherIp)).second) return;
    }
    log::warn("two devices report the same id, the record stays at its address",
              {{"id", id}, {"ip", recordIp}, {"other_ip", otherIp}});
    if (options_.onConflict) options_.onConflict(std::string(id), std::string(recordIp), std::string(otherIp));
}

}  // namespace tamrix
