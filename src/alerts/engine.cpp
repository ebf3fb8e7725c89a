/*
 * Turns history events and device states into alert messages and sends them to the configured
 * channels. The history's listener fills a locked inbox, and a periodic coroutine on the engine's
 * own loop thread drains it into the rules, saves what is firing, queues one rendered message per
 * channel and starts the deliveries that are due. Each delivery makes its HTTP request on a small
 * thread pool and comes back to the loop to record the result, so the rules and the in-flight sets
 * need no lock. Only the inbox, the UI base and the channel statuses are shared with other
 * threads, each under a mutex. start() must restore the saved state before the loop thread runs.
 */
#include "alerts/engine.hpp"

#include <algorithm>
#include <deque>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace tamrix::alerts {
namespace asio = boost::asio;

namespace {

Millis systemNow() { return history::toMillis(Timestamp::now()); }

// Runs `work` on the pool and resumes the awaiting coroutine on its own
// executor with the value: the loop never waits for the work.
template <class T, class F>
asio::awaitable<T> onPool(asio::thread_pool& pool, F work) {
    auto ex = co_await asio::this_coro::executor;
    // The work travels to the pool together with the completion handler. The result is posted back
    // to `ex` rather than handed over on the pool thread, so code after the co_await may touch
    // loop-only members without a lock.
    auto initiate = [&pool, ex](auto handler, F w) {
        asio::post(pool, [w = std::move(w), handler = std::move(handler), ex]() mutable {
            T value = w();
            asio::post(ex, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
        });
    };
    T value = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(std::move(initiate),
                                                                                     asio::use_awaitable, std::move(work));
    co_return value;
}

// Falls back to a fixed name when the lookup fails or gives an empty string, so the default site
// name is not left blank.
std::string hostName() {
    boost::system::error_code ec;
    std::string name = asio::ip::host_name(ec);
    return ec || name.empty() ? std::string("Tamrix site") : name;
}

constexpr std::size_t kMaxInbox = 200'000;

}  // namespace

// What the rules read of the history's events waits here for the next
// evaluation (the events themselves, with their details, are not kept);
// bounded, so a loop that is stuck cannot grow the process. Shared with the
// history's listener, which may outlive the engine.
struct AlertEngine::Inbox {
    std::mutex mu;
    // A deque: a load's thousands of discoveries are taken in without the
    // copies a growing vector makes.
    std::deque<Observed> events;
    // Keeps a long backlog to one warning. evaluateOnce() clears it when it empties the inbox, so
    // a later overflow is reported again.
    bool overflowWarned = false;
};

// The rules start from the same clock that later evaluations use, which works because options_ is
// declared, and so initialized, before rules_.
AlertEngine::AlertEngine(history::History* history, settings::SettingsStore& settings,
                         std::optional<std::filesystem::path> file, EngineOptions options)
    : history_(history),
      settings_(settings),
      file_(std::move(file)),
      options_(std::move(options)),
      rules_(options_.clock ? options_.clock() : systemNow()),
      uiBase_(options_.uiBase),
      work_(asio::make_work_guard(loop_)) {
    if (options_.defaultSiteName.empty()) options_.defaultSiteName = hostName();
    inbox_ = std::make_shared<Inbox>();
    if (history_) {
        // The listener captures the inbox and not `this`, so a notification that comes after the
        // engine is gone still writes to live memory. Events are reduced before the lock is taken,
        // which keeps the history's thread and the loop from waiting on each other for long.
        history_->onEvents([inbox = inbox_](const std::vector<history::Event>& events) {
            std::vector<Observed> observed;
            for (const auto& e : events)
                if (auto o = observedOf(e)) observed.push_back(std::move(*o));
            if (observed.empty()) return;
            std::lock_guard lock(inbox->mu);
            // A group of events is taken whole or dropped whole. With 199,990 waiting, 10 more fit
            // exactly, while a group of 20 would make 200,010 and all 20 are dropped.
            if (inbox->events.size() + observed.size() > kMaxInbox) {
                if (!inbox->overflowWarned) log::warn("alerts are too far behind, events are dropped");
                inbox->overflowWarned = true;
                return;
            }
            inbox->events.insert(inbox->events.end(), std::make_move_iterator(observed.begin()),
                                 std::make_move_iterator(observed.end()));
        });
    }
}

AlertEngine::~AlertEngine() { stop(); }

Millis AlertEngine::now() const { return options_.clock ? options_.clock() : systemNow(); }

// Does nothing when already running or once stopped, so an engine cannot be started again after
// stop(). Everything up to the thread's creation runs on the caller's thread, which may touch
// loop-only members because no loop thread exists yet.
void AlertEngine::start() {
    if (thread_.joinable() || stopping_) return;
    // What was firing, and the outages the history knows of at start.
    std::map<std::string, Millis, std::less<>> offlineSince;
    // A device never seen (lastSeen 0) counts as offline since its state began. The end hint only
    // saves time when the snapshot is sorted by id; the map is right in either case.
    if (history_)
        for (const history::DeviceState& s : history_->stateSnapshot())
            if (!s.online) offlineSince.emplace_hint(offlineSince.end(), s.id, s.lastSeen != 0 ? s.lastSeen : s.since);
    rules_.restore(file_.loadFiring(), offlineSince);
    // The restored set is already in the file, so its version is noted as saved and the first
    // evaluation does not rewrite it without a change.
    savedFiring_ = rules_.firingVersion();
    // The log comes newest first, so the first match per channel is its latest and the later ones
    // are ignored. With failed at 300, delivered at 200 and failed at 100, the channel shows an
    // error at 300 and a delivery at 200. "retrying" and "dropped" count as errors too.
    for (const Delivery& d : file_.deliveries()) {
        auto& st = status_[d.channelId];
        if (d.outcome == "delivered" && !st.lastDeliveryAt) {
            st.lastDeliveryAt = d.time;
            st.lastDeliveryStatus = d.status;
        } else if (d.outcome != "delivered" && !st.lastErrorAt) {
            st.lastErrorAt = d.time;
            st.lastError = d.error;
        }
    }
    asio::co_spawn(loop_, evaluationLoop(), asio::detached);
    thread_ = std::thread([this] { loop_.run(); });
}

// The exchange lets one caller do the shutdown; any other returns at once. The loop thread is
// joined first, so no coroutine can hand new work to the pool, and then the pool finishes the
// requests it already holds. Their results are posted to a loop that no longer runs, so those rows
// stay in the outbox, and with a file behind it they are sent again after a restart.
void AlertEngine::stop() {
    if (stopping_.exchange(true)) return;
    work_.reset();
    loop_.stop();
    if (thread_.joinable()) thread_.join();
    requests_.join();
}

// Locked because payloadContext() reads the base on the loop while this may be called from another
// thread.
void AlertEngine::setUiBase(std::string base) {
    std::lock_guard lock(mu_);
    uiBase_ = std::move(base);
}

std::string AlertEngine::siteName() const {
    const auto s = settings_.current();
    return s->site.name.empty() ? options_.defaultSiteName : s->site.name;
}

PayloadContext AlertEngine::payloadContext(const settings::Settings& s) const {
    std::lock_guard lock(mu_);
    return {s.site.name.empty() ? options_.defaultSiteName : s.site.name, uiBase_};
}

asio::awaitable<void> AlertEngine::evaluationLoop() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The period is counted from the end of the previous round, so a slow evaluation delays
        // the next one and rounds do not pile up. The first round comes one full period after
        // start.
        timer.expires_after(options_.evaluateEvery);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || stopping_) co_return;
        try {
            evaluateOnce();
            deliverDue();
        } catch (const std::exception& e) {
            // A failed round is logged and the loop goes on. An exception from evaluateOnce() also
            // skips that round's deliverDue(), and the messages due wait for the next one.
            log::error("alert evaluation failed", {{"error", e.what()}});
        }
    }
}

// With no loop thread the evaluation runs on the caller's thread and only queues messages.
// Otherwise it is posted to the loop and the caller blocks for the result, which is what keeps the
// captured references valid. Calling this from the loop thread would wait for itself forever.
Batch AlertEngine::evaluateNow() {
    if (!thread_.joinable()) return evaluateOnce();
    std::promise<Batch> done;
    auto result = done.get_future();
    asio::post(loop_, [&] {
        Batch b = evaluateOnce();
        deliverDue();
        done.set_value(std::move(b));
    });
    return result.get();
}

Batch AlertEngine::evaluateOnce() {
    std::deque<Observed> events;
    {
        std::lock_guard lock(inbox_->mu);
        // Swapping takes the whole backlog in one short step, so the listener is not held up while
        // the rules go through the events.
        events.swap(inbox_->events);
        inbox_->overflowWarned = false;
    }
    for (const auto& e : events) rules_.observe(e);
    // The history's states as they are now, shared with it for this
    // evaluation only: none it has since replaced is kept alive here.
    const Facts facts = history_ ? history_->stateSnapshot() : Facts{};
    // One settings snapshot serves the whole evaluation, so the rules, the queued messages and the
    // re-send agree even if the settings change meanwhile.
    const auto settings = settings_.current();
    const Millis t = now();
    Batch batch = rules_.evaluate(t, *settings, facts);
    // The set is written only when its version has moved, so quiet rounds cost no disk write.
    if (rules_.firingVersion() != savedFiring_) {
        file_.saveFiring(rules_.firing());
        savedFiring_ = rules_.firingVersion();
    }
    if (!batch.notices.empty()) enqueue(batch, *settings);

    // An Alertmanager forgets an alert that is not sent again within its
    // resolve timeout: what is firing goes out again every minute.
    if (t - lastResend_ >= options_.resendEvery.count()) {
        // lastResend_ starts at 0, so with a real clock the first evaluation already sends again
        // whatever was restored as firing.
        lastResend_ = t;
        const Batch firing = rules_.firingBatch(facts);
        if (!firing.notices.empty()) {
            const PayloadContext context = payloadContext(*settings);
            for (const auto& c : settings->channels) {
                if (!c.enabled || c.type != settings::ChannelType::Alertmanager) continue;
                auto notices = noticesFor(c.type, firing);
                // The body is rendered here and the channel is passed by value, because the
                // coroutine outlives this function's batch and settings snapshot.
                asio::co_spawn(loop_, resend(c, alertmanagerBody(notices, context)), asio::detached);
            }
        }
    }
    return batch;
}

// Queues at most one message per enabled channel; a channel for which noticesFor() picks nothing
// gets none. Sending is left to deliverDue().
void AlertEngine::enqueue(const Batch& batch, const settings::Settings& s) {
    const PayloadContext context = payloadContext(s);
    for (const auto& channel : s.channels) {
        if (!channel.enabled) continue;
        auto notices = noticesFor(channel.type, batch);
        if (notices.empty()) continue;
        Outgoing message = render(channel, notices, context);
        // A message stays within its bound: the list is shortened and says
        // how many changes it leaves out.
        Notice more;
        // Halving stops at one notice, so a single change that is too large by itself is still
        // queued as it is.
        while (message.body.size() > kMaxMessageBytes && notices.size() > 1) {
            const std::size_t left = notices.size() - notices.size() / 2;
            notices.resize(notices.size() / 2);
            more.kind = AlertKind::SiteUnreachable;
            more.firing = true;
            more.startsAt = batch.time;
            more.summary = "… and " + std::to_string(left) + " more changes";
            notices.push_back(&more);
            message = render(channel, notices, context);
            // The closing line is taken off again before the size is tested, so the next halving
            // works on real changes only.
            notices.pop_back();
        }
        // A failure here concerns this channel alone; the others still get their message.
        auto dropped = file_.enqueue(channel.id, message, batch.time);
        if (!dropped) {
            log::warn("an alert could not be put in the outbox", {{"channel", channel.name}, {"error", dropped.error()}});
            continue;
        }
        // The bound covers the whole outbox, so the rows pushed out may belong to other channels
        // than the one just queued. A channel that is gone from the settings is logged under its
        // id.
        for (const OutboxRow& row : *dropped) {
            log::warn("alert outbox full, the oldest message is dropped",
                      {{"channel", row.channelId}, {"summary", row.summary}});
            const auto* c = s.channel(row.channelId);
            file_.logDelivery({0, batch.time, row.channelId, c ? c->name : row.channelId, row.summary, "dropped", 0,
                               "outbox full: dropped unsent", row.attempt});
        }
    }
}

// Must run on the loop, since it reads and changes the in-flight sets without a lock.
void AlertEngine::deliverDue() {
    const Millis t = now();
    // One message at a time per channel, oldest first: a recovery never
    // overtakes the alert it ends. Only a channel's oldest message (its
    // head) may go; one waiting for its retry holds the later ones back
    // until it is delivered or given up.
    std::set<std::string, std::less<>> headSeen;
    for (OutboxRow& row : file_.pending()) {
        // Say channel A has row 1, due in five minutes, and row 4, while B has row 2. Row 1 is A's
        // head and not yet due, row 2 is sent, and row 4 is passed over because A has been seen.
        if (!headSeen.insert(row.channelId).second) continue;
        // A delivery holds its message while it waits for a request thread:
        // a few more than there are threads keeps them busy and the memory
        // bounded (the rest wait in the file for the next evaluation).
        if (inFlight_.size() >= kMaxInFlight) break;
        // The channel is checked as well as the row: a full outbox can push out a row that is
        // being sent, and the next one then becomes the head while the channel is still busy.
        if (row.dueMs > t || inFlight_.count(row.id) || busyChannels_.count(row.channelId)) continue;
        // Both marks are set before the coroutine is spawned, so another call in between cannot
        // start the same row twice. deliver() clears them.
        inFlight_.insert(row.id);
        busyChannels_.insert(row.channelId);
        asio::co_spawn(loop_, deliver(std::move(row)), asio::detached);
    }
}

// Makes one request and reports the outcome as an Attempt; retries and logging are the caller's
// business. The secret headers come as their own argument and join the others only here, just
// before sending.
asio::awaitable<AlertEngine::Attempt> AlertEngine::post(std::string url, Outgoing message,
                                                        std::vector<std::pair<std::string, std::string>> secrets) {
    platform::HttpsOptions trust;
    trust.caFile = options_.caFile;
    platform::PostOptions https;
    https.allowPlainHttp = true;
    https.timeout = options_.timeout;
    https.keepReplyBytes = kReplyBytesKept;
    https.headers = std::move(message.headers);
    for (auto& h : secrets) https.headers.push_back(std::move(h));
    // Named, not a temporary of the co_await expression: GCC 12 destroys
    // such temporaries twice.
    auto work = [url = std::move(url), ct = std::move(message.contentType), body = std::move(message.body),
                 trust = std::move(trust), https = std::move(https)] {
        // A steady clock, so a change of the system time cannot distort the measured duration. The
        // lambda holds copies only and nothing of the engine, because it runs on a pool thread.
        const auto start = std::chrono::steady_clock::now();
        Attempt a;
        auto reply = platform::httpsPost(url, ct, body, trust, https);
        a.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Without a reply the status stays 0, which tells a connection failure from an HTTP error.
        if (!reply) {
            a.error = reply.error().message();
            return a;
        }
        a.status = reply->status;
        a.body = std::move(reply->bodyStart);
        // Only a 2xx status counts as delivered; a final 302 or 500 is a failure, with "HTTP 302"
        // or "HTTP 500" as its error.
        a.ok = a.status >= 200 && a.status < 300;
        if (!a.ok) a.error = "HTTP " + std::to_string(a.status);
        return a;
    };
    Attempt attempt = co_await onPool<Attempt>(requests_, std::move(work));
    co_return attempt;
}

// A success leaves the last error in place and the reverse, so a channel's status can show both
// with their times.
void AlertEngine::noteOutcome(const std::string& channelId, const Attempt& a, Millis when) {
    std::lock_guard lock(mu_);
    auto& st = status_[channelId];
    if (a.ok) {
        st.lastDeliveryAt = when;
        st.lastDeliveryStatus = a.status;
    } else {
        st.lastErrorAt = when;
        st.lastError = a.error;
    }
}

asio::awaitable<void> AlertEngine::deliver(OutboxRow row) {
    // Frees the row and its channel on every way out: a normal end, an early return, an exception,
    // or the destruction of a suspended coroutine along with the loop. A mark left behind would
    // block the channel for good.
    struct Done {
        AlertEngine& engine;
        std::int64_t id;
        std::string channel;
        ~Done() {
            engine.inFlight_.erase(id);
            engine.busyChannels_.erase(channel);
        }
    } done{*this, row.id, row.channelId};
    const auto settings = settings_.current();
    const settings::Channel* channel = settings->channel(row.channelId);
    // The settings may have changed since the message was queued, so the channel is looked up at
    // sending time.
    if (!channel || !channel->enabled) {
        file_.remove(row.id);
        file_.logDelivery({0, now(), row.channelId, channel ? channel->name : row.channelId, row.summary, "dropped", 0,
                           channel ? "channel disabled" : "channel removed", row.attempt});
        co_return;
    }
    auto message = file_.message(row.id);
    if (!message) {
        // A row whose message cannot be had would remain the channel's head and hold back
        // everything behind it.
        file_.remove(row.id);
        co_return;
    }
    const settings::Channel c = *channel;
    // The address and secrets come from the current settings and not from the queued row, so a
    // retry uses the channel as it is configured now.
    std::string url = targetUrl(c);
    auto secrets = secretHeaders(c);
    const Attempt a = co_await post(std::move(url), std::move(*message), std::move(secrets));
    // On shutdown nothing is recorded and the row is kept.
    if (stopping_) co_return;
    const Millis t = now();
    // row.attempt counts the tries before this one and picks the delay. With the default delays,
    // failures at 0, 1 and 2 wait 1, 5 and 30 minutes; a failure at 3 finds no delay left, so a
    // message is given up after four tries.
    const int attempt = row.attempt + 1;
    noteOutcome(c.id, a, t);
    std::string outcome = "delivered";
    if (a.ok) {
        file_.remove(row.id);
    } else if (static_cast<std::size_t>(row.attempt) < options_.retryDelays.size()) {
        outcome = "retrying";
        file_.reschedule(row.id, attempt, t + options_.retryDelays[static_cast<std::size_t>(row.attempt)].count());
    } else {
        outcome = "failed";
        file_.remove(row.id);
        log::warn("an alert could not be delivered and is given up",
                  {{"channel", c.name}, {"summary", row.summary}, {"error", a.error}});
    }
    file_.logDelivery({0, t, c.id, c.name, row.summary, outcome, a.status, a.error, attempt});
    // The channel's next message (or this one's retry, when it is due now)
    // goes once this delivery has ended.
    asio::post(loop_, [this] {
        // Calling deliverDue() directly would find this channel still marked busy, because the
        // marks are cleared only when the coroutine's locals are destroyed.
        if (!stopping_) deliverDue();
    });
}

// Goes around the outbox, so it neither waits behind the channel's queued messages nor holds them
// back. A success leaves no trace in the log or the status.
asio::awaitable<void> AlertEngine::resend(settings::Channel channel, std::string body) {
    Outgoing message{"application/json", {}, std::move(body), "firing alerts"};
    std::string url = targetUrl(channel);
    auto secrets = secretHeaders(channel);
    const Attempt a = co_await post(std::move(url), std::move(message), std::move(secrets));
    if (stopping_) co_return;
    // A re-send is not retried (the next comes in a minute); only a failure
    // is worth a line.
    if (!a.ok) {
        noteOutcome(channel.id, a, now());
        file_.logDelivery({0, now(), channel.id, channel.name, "firing alerts sent again", "failed", a.status, a.error, 1});
    }
}

// The lookup and the request run on the loop, so the caller returns at once. The channel need not
// be enabled, and the message bypasses the outbox and is tried once. An unknown channel still gets
// its callback, with `found` false.
void AlertEngine::sendTest(std::string channelId, std::function<void(TestOutcome)> done) {
    asio::co_spawn(
        loop_,
        [this, channelId = std::move(channelId), done = std::move(done)]() -> asio::awaitable<void> {
            TestOutcome out;
            const auto settings = settings_.current();
            const settings::Channel* channel = settings->channel(channelId);
            if (!channel) {
                out.found = false;
                done(out);
                co_return;
            }
            const settings::Channel c = *channel;
            const PayloadContext context = payloadContext(*settings);
            Batch batch;
            batch.time = now();
            Notice n;
            n.kind = AlertKind::Test;
            n.startsAt = batch.time;
            // The end is set 300,000 ms ahead while the notice still counts as firing, so a
            // receiver that honours end times lets the test alert expire without a recovery
            // message.
            n.endsAt = batch.time + 5 * 60 * 1000;
            n.summary = "Test message from " + context.siteName;
            n.description = "Sent from the Settings page to check the channel \"" + c.name + "\".";
            batch.notices.push_back(n);
            Outgoing message = render(c, noticesFor(c.type, batch), context);
            // Copied first, because the message is moved into the request below and the log entry
            // still needs its summary.
            const std::string summary = message.summary;
            out.time = now();
            std::string url = targetUrl(c);
            auto secrets = secretHeaders(c);
            const Attempt a = co_await post(std::move(url), std::move(message), std::move(secrets));
            out.ok = a.ok;
            out.status = a.status;
            out.body = a.body;
            out.error = a.error;
            out.durationMs = a.durationMs;
            noteOutcome(c.id, a, out.time);
            file_.logDelivery({0, out.time, c.id, c.name, summary + " (test)", a.ok ? "delivered" : "failed", a.status,
                               a.error, 1});
            done(out);
        },
        asio::detached);
}

std::vector<Delivery> AlertEngine::deliveries() { return file_.deliveries(); }

// An unknown channel gives an empty status, and the lookup does not add an entry for it.
settings::ChannelStatus AlertEngine::channelStatus(std::string_view channelId) const {
    std::lock_guard lock(mu_);
    auto it = status_.find(channelId);
    return it == status_.end() ? settings::ChannelStatus{} : it->second;
}

}  // namespace tamrix::alerts
