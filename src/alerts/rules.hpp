#pragma once
// Decides what to tell: fed with the history's events and evaluated with
// the settings and the devices' facts, it gives each evaluation's notices.
// Pure: no clock, no thread, no file (the caller passes the time).
//
// - Offline: once an outage has lasted offline_after_s, counted from the
//   later of its start (the last answer) and the start of monitoring, so the
//   program's own stopped time never counts. Back online: only for an
//   offline that was sent, with its fingerprint.
// - Flapping: more than kFlapChanges changes within kFlapWindow: one
//   flapping notice, then nothing of the device until it has been stable for
//   kFlapStable (the flapping alert resolves then).
// - Mutes and the quiet switch: nothing is sent of a muted device; an outage
//   still going when its mute ends is sent then. A recovery of an offline
//   sent before the mute is still sent.
// - Half the counted devices or more going offline in one evaluation: one
//   site-unreachable notice instead of theirs, and one recovery once fewer
//   than half are offline.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/notice.hpp"
#include "history/event.hpp"
#include "history/state_snapshot.hpp"
#include "settings/settings.hpp"

namespace tamrix::alerts {

inline constexpr int kFlapChanges = 4;
inline constexpr Millis kFlapWindowMs = 30 * 60 * 1000;
inline constexpr Millis kFlapStableMs = 15 * 60 * 1000;

// What names a device in a notice (its configured name, else its model,
// else its id; its address), whether it counts (not retired), and whether it
// was asked since the program started (until then its state is the one
// recorded at the stop, and no outage of it is counted): the history's last
// known states, shared, not copied.
using Facts = history::StateSnapshot;

// What the rules read of one history event, kept until the next evaluation
// in place of the event with its details.
struct Observed {
    history::EventKind kind = history::EventKind::Offline;
    std::string deviceId;
    Millis time = 0;
    // Offline: the outage's start (the last answer the event names).
    Millis outageStart = 0;
    // Online: how long the outage lasted from the last answer before it.
    std::optional<Millis> offlineMs;
    // The notice's text: the address of a discovery, "from → to" of an
    // address change, the version of an update.
    std::string detail;
};
// What the rules read of `e`; nothing for an event they do not observe.
std::optional<Observed> observedOf(const history::Event& e);

// An alert that was sent and has not resolved: kept across restarts.
struct FiringAlert {
    AlertKind kind = AlertKind::Offline;
    std::string deviceId;
    Millis startsAt = 0;
};

class AlertRules {
public:
    // monitoringStart: when this run of the program began watching.
    explicit AlertRules(Millis monitoringStart) : monitoringStart_(monitoringStart) {}

    // The alerts sent before a restart, and the devices the history holds as
    // offline (since when) at start.
    void restore(const std::vector<FiringAlert>& firing, const std::map<std::string, Millis, std::less<>>& offlineSince);

    // One event the history recorded.
    void observe(const Observed& e);
    void observe(const history::Event& e) {
        if (auto o = observedOf(e)) observe(*o);
    }

    // Decides the notices due at `now`.
    Batch evaluate(Millis now, const settings::Settings& s, const Facts& facts);

    // What is firing now (for the re-sends to an Alertmanager and the file).
    std::vector<FiringAlert> firing() const;
    // The same as notices.
    Batch firingBatch(const Facts& facts) const;
    // A number that changes whenever firing() does.
    std::uint64_t firingVersion() const noexcept { return firingVersion_; }

private:
    // One per device with an outage or an alert (every offline device at a
    // start): the flags together, no allocation until it changes.
    struct Device {
        Millis outageStart = 0;
        Millis offlineSentStart = 0;
        Millis flappingSince = 0;
        // A recovery waiting for the next evaluation.
        std::optional<Millis> recoveredAt;
        // Within the flapping window, oldest first (a few).
        std::vector<Millis> changes;
        bool offline = false;
        bool offlineSent = false;
        bool coveredBySite = false;
        bool flapping = false;
        bool flappingSent = false;
    };
    struct Info {
        AlertKind kind;
        std::string deviceId;
        Millis time;
        std::string detail;
    };
    Notice noticeFor(AlertKind kind, bool firing, const std::string& id, const Facts& facts) const;
    bool muted(const std::string& id, Millis now, const settings::Settings& s) const;

    Millis monitoringStart_;
    std::map<std::string, Device, std::less<>> devices_;
    std::vector<Info> infos_;
    bool siteDown_ = false;
    Millis siteDownSince_ = 0;
    std::uint64_t firingVersion_ = 0;
};

}  // namespace tamrix::alerts
