/*
 * Turns notices into the HTTP message one channel receives, and that message into stored text and
 * back. The caller first picks the notices with noticesFor, then render builds the content type,
 * headers, body and summary for the channel's type, and encodeOutgoing and decodeOutgoing carry
 * the result through the outbox. The webhook and Alertmanager bodies take their labels from the
 * same labelsOf, so an alert looks alike in both. targetUrl and secretHeaders read the channel
 * settings alone, and what they return is not part of an Outgoing. Nothing here keeps state
 * between calls.
 */
#include "alerts/payload.hpp"

#include <algorithm>
#include <map>

#include "history/event.hpp"

namespace tamrix::alerts {
namespace {

using json::Writer;

// Stands for "no end yet" in the webhook body, where endsAt is written for each alert; it is Go's
// zero time.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
// An informational alert (a new device, an update) stays this long in an
// Alertmanager: it has no recovery of its own.
constexpr Millis kInfoAlertMs = 60 * 60 * 1000;

// A notice without a device, such as the one for the whole site, links to the device list.
std::string devicePage(const Notice& n, const PayloadContext& c) {
    return n.deviceId.empty() ? c.uiBase + "/devices" : c.uiBase + "/devices/" + n.deviceId;
}

// Alertmanager tells alerts apart by their whole label set, so a recovery ends an alert there only
// if it yields the same labels as the firing notice did.
std::map<std::string, std::string> labelsOf(const Notice& n, const PayloadContext& c) {
    std::map<std::string, std::string> l{{"alertname", std::string(alertName(n.kind))},
                                         {"severity", std::string(severityOf(n.kind))},
                                         {"site", c.siteName}};
    // A notice for the whole site leaves these labels out instead of sending them empty.
    if (!n.deviceId.empty()) {
        l["device_id"] = n.deviceId;
        l["name"] = n.name;
        l["model"] = n.model;
        l["address"] = n.address;
    }
    return l;
}

// The map is sorted by key, so equal labels give equal text.
void writeMap(Writer& w, const std::map<std::string, std::string>& m) {
    w.beginObject();
    for (const auto& [k, v] : m) w.key(k).string(v);
    w.endObject();
}

// Header values hold one line.
std::string headerText(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    if (s.size() > 250) s.resize(250);
    return s;
}

// False for an empty list, which webhookBody then reports as resolved.
bool anyFiring(const std::vector<const Notice*>& notices) {
    return std::any_of(notices.begin(), notices.end(), [](const Notice* n) { return n->firing; });
}

// One notice is titled by its device's name, or by its summary when it has no device; three
// notices give "<site>: 3 changes".
std::string titleOf(const std::vector<const Notice*>& notices, const PayloadContext& c) {
    if (notices.size() == 1) {
        const Notice& n = *notices.front();
        return c.siteName + ": " + (n.deviceId.empty() ? n.summary : n.name);
    }
    return c.siteName + ": " + std::to_string(notices.size()) + " changes";
}

}  // namespace

// The pointers lead into batch.notices, so the batch must outlive the list and must not be changed
// while the list is in use.
std::vector<const Notice*> noticesFor(settings::ChannelType type, const Batch& batch) {
    std::vector<const Notice*> out;
    for (const Notice& n : batch.notices)
        if (!n.trackingOnly || type == settings::ChannelType::Alertmanager) out.push_back(&n);
    return out;
}

std::string webhookBody(const std::vector<const Notice*>& notices, const std::string& receiver,
                        const PayloadContext& c) {
    // The labels every alert of the message shares.
    std::map<std::string, std::string> common;
    // Starts from the first notice's labels and strikes out what a later one lacks or has with
    // another value. Two lights offline at one site keep alertname, severity and site but lose
    // device_id; a single notice keeps all its labels.
    for (std::size_t i = 0; i < notices.size(); ++i) {
        auto labels = labelsOf(*notices[i], c);
        if (i == 0) common = std::move(labels);
        else std::erase_if(common, [&](const auto& kv) {
            auto it = labels.find(kv.first);
            return it == labels.end() || it->second != kv.second;
        });
    }
    // Grouped by site alone, so the group key stays the same for each message of a site.
    const std::map<std::string, std::string> group{{"site", c.siteName}};
    Writer w;
    w.beginObject();
    w.key("version").string("4");
    w.key("groupKey").string("{}:{site=\"" + c.siteName + "\"}");
    w.key("truncatedAlerts").integer(0);
    // One firing notice is enough to make the message firing, even beside recoveries; each alert
    // below has its own status.
    w.key("status").string(anyFiring(notices) ? "firing" : "resolved");
    w.key("receiver").string(receiver);
    w.key("groupLabels");
    writeMap(w, group);
    w.key("commonLabels");
    writeMap(w, common);
    w.key("commonAnnotations").beginObject().endObject();
    w.key("externalURL").string(c.uiBase + "/");
    w.key("alerts").beginArray();
    for (const Notice* n : notices) {
        w.beginObject();
        w.key("status").string(n->firing ? "firing" : "resolved");
        w.key("labels");
        writeMap(w, labelsOf(*n, c));
        w.key("annotations").beginObject().key("description").string(n->description).key("summary").string(n->summary).endObject();
        w.key("startsAt").string(history::formatUtc(n->startsAt));
        w.key("endsAt").string(n->endsAt ? history::formatUtc(*n->endsAt) : std::string(kZeroTime));
        w.key("generatorURL").string(devicePage(*n, c));
        w.key("fingerprint").string(n->fingerprint());
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return w.take();
}

// The array has no status field: Alertmanager reads from endsAt whether an alert has ended.
std::string alertmanagerBody(const std::vector<const Notice*>& notices, const PayloadContext& c) {
    Writer w;
    w.beginArray();
    for (const Notice* n : notices) {
        w.beginObject();
        w.key("labels");
        writeMap(w, labelsOf(*n, c));
        w.key("annotations").beginObject().key("description").string(n->description).key("summary").string(n->summary).endObject();
        w.key("startsAt").string(history::formatUtc(n->startsAt));
        // Three cases: a known end is sent as it is; a kind without a recovery gets its start plus
        // an hour, so 12:00 ends at 13:00; a firing alert that can recover has no endsAt, and
        // Alertmanager then lets it expire by its own timeout unless it is sent again.
        if (n->endsAt) w.key("endsAt").string(history::formatUtc(*n->endsAt));
        else if (!hasRecovery(n->kind)) w.key("endsAt").string(history::formatUtc(n->startsAt + kInfoAlertMs));
        w.key("generatorURL").string(devicePage(*n, c));
        w.endObject();
    }
    w.endArray();
    return w.take();
}

Outgoing render(const settings::Channel& channel, const std::vector<const Notice*>& notices, const PayloadContext& c) {
    Outgoing o;
    o.summary = titleOf(notices, c);
    // Gives "<site>: Lamp — Lamp is offline". Without a device the title already holds the
    // summary, so it is not added twice.
    if (notices.size() == 1 && !notices.front()->deviceId.empty()) o.summary += " — " + notices.front()->summary;
    switch (channel.type) {
        case settings::ChannelType::Webhook:
            o.contentType = "application/json";
            o.body = webhookBody(notices, channel.name, c);
            break;
        case settings::ChannelType::Alertmanager:
            o.contentType = "application/json";
            o.body = alertmanagerBody(notices, c);
            break;
        case settings::ChannelType::Ntfy: {
            o.contentType = "text/plain; charset=utf-8";
            // One summary per line; the description is added only when there is a single notice,
            // which keeps a long batch short.
            for (const Notice* n : notices) {
                if (!o.body.empty()) o.body += '\n';
                o.body += n->summary;
                if (notices.size() == 1 && !n->description.empty()) o.body += "\n" + n->description;
            }
            // Any firing notice above "info" makes the message red, and none firing makes it
            // green. What remains has only informational notices firing, perhaps beside
            // recoveries, and goes out with ntfy's default priority, 3.
            const bool down = std::any_of(notices.begin(), notices.end(), [](const Notice* n) {
                return n->firing && severityOf(n->kind) != "info";
            });
            const bool up = !anyFiring(notices);
            o.headers.emplace_back("Title", headerText(titleOf(notices, c)));
            o.headers.emplace_back("Priority", std::to_string(down ? channel.priorityDown
                                                                   : up ? channel.priorityUp : 3));
            o.headers.emplace_back("Tags", down ? "red_circle" : up ? "green_circle" : "information_source");
            o.headers.emplace_back("Click", notices.size() == 1 ? devicePage(*notices.front(), c) : c.uiBase + "/devices");
            break;
        }
    }
    return o;
}

// Accepts the base URL with or without the API path and with any number of slashes at its end:
// "host/" and "host/api/v2/alerts/" both give "host/api/v2/alerts".
std::string targetUrl(const settings::Channel& channel) {
    if (channel.type != settings::ChannelType::Alertmanager) return channel.url;
    std::string base = channel.url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string suffix = "/api/v2/alerts";
    // The length is tested first because the subtraction is unsigned: a shorter base would wrap to
    // a huge position and compare would throw.
    if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
        return base;
    return base + suffix;
}

// An empty secret adds no Authorization header; the configured headers follow in their own order.
std::vector<std::pair<std::string, std::string>> secretHeaders(const settings::Channel& channel) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!channel.secret.empty()) out.emplace_back("Authorization", "Bearer " + channel.secret);
    for (const auto& h : channel.headers) out.push_back(h);
    return out;
}

std::string encodeOutgoing(const Outgoing& o) {
    Writer w;
    w.beginObject();
    w.key("content_type").string(o.contentType);
    // Headers are stored as pairs in an array, not as an object, which keeps their order and any
    // repeated name. decodeOutgoing relies on this shape.
    w.key("headers").beginArray();
    for (const auto& [k, v] : o.headers) w.beginArray().string(k).string(v).endArray();
    w.endArray();
    w.key("body").string(o.body);
    w.key("summary").string(o.summary);
    w.endObject();
    return w.take();
}

Result<Outgoing> decodeOutgoing(std::string_view text) {
    auto v = json::parse(text, 8);
    if (!v) return v.error();
    const auto& j = *v;
    // Each type is checked before its value is read, so a damaged row ends in an Error and not in
    // an exception. The contains tests must come first because j is const and [] may not be used
    // on a missing key. Only the summary may be absent; it then stays empty.
    if (!j.is_object() || !j.contains("content_type") || !j["content_type"].is_string() || !j.contains("body") ||
        !j["body"].is_string() || !j.contains("headers") || !j["headers"].is_array())
        return Error("malformed outbox message");
    Outgoing o;
    o.contentType = j["content_type"].get<std::string>();
    o.body = j["body"].get<std::string>();
    if (j.contains("summary") && j["summary"].is_string()) o.summary = j["summary"].get<std::string>();
    for (const auto& h : j["headers"]) {
        // One bad pair rejects the whole message, so a message is never returned with some of its
        // headers missing.
        if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) return Error("malformed outbox header");
        o.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    return o;
}

}  // namespace tamrix::alerts
