#pragma once
// The message one channel receives for one batch of notices: the request's
// path suffix, content type, headers and body, without the channel's
// secrets (they are added when it is sent, never stored with it).
#include <string>
#include <utility>
#include <vector>

#include "alerts/notice.hpp"
#include "json/json.hpp"
#include "settings/settings.hpp"

namespace tamrix::alerts {

struct Outgoing {
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // One line for the delivery log: "<site>: Kitchen light is offline".
    std::string summary;
};

struct PayloadContext {
    std::string siteName;
    // The UI's address, "http://127.0.0.1:8081" (device pages below it).
    std::string uiBase;
};

// The notices a channel of this type is sent (an Alertmanager also gets
// the recoveries the operator asked not to be told of). Empty: nothing.
std::vector<const Notice*> noticesFor(settings::ChannelType type, const Batch& batch);

// The webhook's body: the shape of Alertmanager's webhook ("version" "4").
std::string webhookBody(const std::vector<const Notice*>& notices, const std::string& receiver,
                        const PayloadContext& context);
// The body for an Alertmanager's /api/v2/alerts: an array of alerts.
std::string alertmanagerBody(const std::vector<const Notice*>& notices, const PayloadContext& context);

Outgoing render(const settings::Channel& channel, const std::vector<const Notice*>& notices,
                const PayloadContext& context);

// The URL a channel's message is posted to (an Alertmanager's API path
// appended to its base URL).
std::string targetUrl(const settings::Channel& channel);
// The channel's secrets as headers.
std::vector<std::pair<std::string, std::string>> secretHeaders(const settings::Channel& channel);

// Outgoing as stored in the outbox, and back.
std::string encodeOutgoing(const Outgoing& o);
Result<Outgoing> decodeOutgoing(std::string_view text);

}  // namespace tamrix::alerts
