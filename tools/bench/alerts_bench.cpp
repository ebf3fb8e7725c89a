// Figures for the alerts, printed, never asserted:
//   tamrix-alerts-bench
// At 2,000 devices: the CPU time of one evaluation of the rules (steady,
// and the one where every device has gone offline at once), how many
// messages each channel gets for that evaluation and their size, and the
// outbox's bounds (rows, a message's bytes, what a pending list holds in
// memory) after more messages than it keeps.
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "alerts/outbox.hpp"
#include "alerts/payload.hpp"
#include "alerts/rules.hpp"
#include "alerts/engine.hpp"
#include "history/store.hpp"
#include "log/log.hpp"

namespace {

using namespace tamrix;
using namespace tamrix::alerts;

// Follows alerts from device states to stored messages and prints what each stage costs. States
// become Facts, AlertRules takes events through observe and turns them into a Batch in evaluate,
// noticesFor and render make one message per channel, and AlertFile stores copies of one such
// message. The rules object keeps state between calls, so its events and evaluations run forward
// in time: a past outage, the steady rounds, then the outage of every device. The partial outage
// uses a second rules object without that past.
constexpr int kDevices = 2000;
constexpr Millis kT0 = 1'750'000'000'000;

// CPU time of the calling thread only, so waiting for the disk and work on other threads are left
// out. Only the difference of two readings is used; 2 s and 500,000 ns read as 2000.5 ms.
double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Zero padding to six hex digits makes text order equal to number order, which keeps the states
// built from these ids sorted: 10 gives 027a0a00000a and 1999 gives 027a0a0007cf.
std::string deviceId(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "027a0a%06x", i);
    return buf;
}

}  // namespace

int main() {
    log::setSinkForTesting([](std::string_view) {});
    // The history's states, as it shares them (ordered by id).
    std::vector<history::StatePtr> shared;
    for (int i = 0; i < kDevices; ++i) {
        history::DeviceState st;
        st.id = deviceId(i);
        st.name = "Relay " + std::to_string(i);
        st.model = "TRX-R2PM-EU";
        st.scanIp = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        shared.push_back(std::make_shared<const history::DeviceState>(std::move(st)));
    }
    const Facts facts(shared);
    settings::Settings s;
    // Mutes every seventh device up to 693, so all 100 also fall within the 999 devices of the
    // partial outage below.
    for (int i = 0; i < 100; ++i) s.alerts.muted.push_back({deviceId(i * 7), std::nullopt});
    for (auto type : {settings::ChannelType::Webhook, settings::ChannelType::Ntfy, settings::ChannelType::Alertmanager}) {
        settings::Channel c;
        c.id = std::string(settings::typeName(type));
        c.name = c.id;
        c.type = type;
        c.url = "http://192.168.1.2:9000/x";
        s.channels.push_back(c);
    }

    // The rules start an hour before kT0, so the past outages, about 17 minutes before it and one
    // second long, fall after the start.
    AlertRules rules(kT0 - 3'600'000);
    // Every device went through an outage once (so each has its state).
    for (const history::DeviceState& f : facts) {
        history::Event off;
        off.kind = history::EventKind::Offline;
        off.deviceId = f.id;
        off.time = kT0 - 1'000'000;
        rules.observe(off);
        history::Event on = off;
        on.kind = history::EventKind::Online;
        on.time = kT0 - 999'000;
        rules.observe(on);
    }
    (void)rules.evaluate(kT0, s, facts);

    constexpr int kRounds = 200;
    double start = threadCpuMs();
    // Rounds are 15 s apart and the last falls at kT0 + 3,000,000 ms, still before the mass outage
    // at kT0 + 4,000,000.
    for (int r = 0; r < kRounds; ++r) (void)rules.evaluate(kT0 + 15'000 * (r + 1), s, facts);
    const double steady = (threadCpuMs() - start) / kRounds;
    std::printf("devices                                  %d\n", kDevices);
    std::printf("one evaluation, nothing changed          %.3f ms CPU\n", steady);

    for (const history::DeviceState& f : facts) {
        history::Event off;
        off.kind = history::EventKind::Offline;
        off.deviceId = f.id;
        off.time = kT0 + 4'000'000;
        rules.observe(off);
    }
    // Restarted after the events are observed, so only the evaluation is timed. It runs 300,000 ms
    // after the events, when each outage has lasted five minutes.
    start = threadCpuMs();
    const Batch down = rules.evaluate(kT0 + 4'000'000 + 300'000, s, facts);
    const double downMs = threadCpuMs() - start;
    std::printf("one evaluation, all %d gone offline    %.3f ms CPU\n", kDevices, downMs);
    // front() may not be called on an empty list, hence the dash when there are no notices.
    std::printf("notices in that evaluation               %zu (%s)\n", down.notices.size(),
                down.notices.empty() ? "-" : down.notices.front().summary.c_str());
    const PayloadContext context{"Head office", "http://127.0.0.1:8081"};
    for (const auto& c : s.channels) {
        const auto notices = noticesFor(c.type, down);
        const Outgoing o = render(c, notices, context);
        // The 1 is fixed text: render is called once per channel and returns a single message.
        std::printf("  %-13s messages 1, %zu bytes\n", c.id.c_str(), o.body.size());
    }

    // What the engine adds to each evaluation: the history's states taken
    // as they are (pointers to the shared states, no state copied).
    start = threadCpuMs();
    // Summing the sizes gives the loop a result to print: 200 rounds of 2000 make 400,000, divided
    // back to 2000.
    std::size_t taken = 0;
    for (int r = 0; r < kRounds; ++r) taken += Facts(shared).size();
    std::printf("states taken for an evaluation           %.3f ms CPU (%zu devices)\n", (threadCpuMs() - start) / kRounds,
                taken / kRounds);

    // Fewer than half gone: one message per channel listing each of them.
    AlertRules some(kT0 - 3'600'000);
    // 2000 / 2 - 1 is 999, one short of half the devices.
    for (int i = 0; i < kDevices / 2 - 1; ++i) {
        history::Event off;
        off.kind = history::EventKind::Offline;
        off.deviceId = deviceId(i);
        off.time = kT0;
        some.observe(off);
    }
    start = threadCpuMs();
    const Batch many = some.evaluate(kT0 + 300'000, s, facts);
    // The clock is read while the arguments are evaluated, before printf formats or writes
    // anything.
    std::printf("one evaluation, %d gone offline         %.3f ms CPU, %zu notices\n", kDevices / 2 - 1,
                threadCpuMs() - start, many.notices.size());
    for (const auto& c : s.channels) {
        const Outgoing o = render(c, noticesFor(c.type, many), context);
        std::printf("  %-13s messages 1, %zu bytes (bound %zu)\n", c.id.c_str(), o.body.size(), kMaxMessageBytes);
    }

    // The outbox past its bound.
    const auto dir = std::filesystem::temp_directory_path() / ("tamrix-alerts-bench-" + std::to_string(::getpid()));
    // The process id in the name keeps runs at the same time out of each other's folder.
    std::filesystem::create_directories(dir);
    const auto file = dir / "site.sqlite";
    (void)history::Store::open(file);
    {
        AlertFile outbox(file);
        const Outgoing o = render(s.channels[0], noticesFor(s.channels[0].type, many), context);
        std::size_t dropped = 0;
        const double t = threadCpuMs();
        // Goes 200 messages past the bound, with times 1 ms apart so that each row is newer than
        // the one before. What enqueue returns is counted as dropped rows; an empty result adds
        // nothing.
        for (std::size_t i = 0; i < kMaxOutbox + 200; ++i) {
            auto out = outbox.enqueue("webhook", o, kT0 + static_cast<Millis>(i));
            if (out) dropped += out->size();
        }
        // The mean covers the enqueues below the bound as well as those past it.
        const double perEnqueue = (threadCpuMs() - t) / static_cast<double>(kMaxOutbox + 200);
        const auto pending = outbox.pending();
        std::size_t pendingBytes = 0;
        // An estimate: text lengths are added to the row's own size, whether a string keeps its
        // text inside itself or on the heap.
        for (const auto& row : pending) pendingBytes += sizeof row + row.channelId.size() + row.summary.size();
        std::printf("outbox after %zu messages               %zu rows (bound %zu), %zu dropped oldest first\n",
                    kMaxOutbox + 200, outbox.outboxRows(), kMaxOutbox, dropped);
        std::printf("  one enqueue of a %zu-byte message     %.3f ms CPU\n", o.body.size(), perEnqueue);
        std::printf("  pending list in memory                 %zu bytes; messages stay in the file\n", pendingBytes);
        // SQLite may hold recent writes in the -wal file beside the database, so both are counted
        // while the outbox is still open. The exists check is needed because file_size throws for
        // a missing file.
        std::printf("  file                                   %.1f MB (bound: %zu rows x %zu bytes)\n",
                    static_cast<double>(std::filesystem::file_size(file) +
                                        (std::filesystem::exists(file.string() + "-wal") ? std::filesystem::file_size(file.string() + "-wal") : 0)) /
                        1048576.0,
                    kMaxOutbox, kMaxMessageBytes);
        std::printf("  deliveries holding a message at once   at most %zu (each at most %zu bytes)\n", kMaxInFlight,
                    kMaxMessageBytes);
    }
    // Runs after the block above has ended, so the outbox is destroyed before its file is deleted.
    std::filesystem::remove_all(dir);
    return 0;
}
