// GET /api/networks: the attached IPv4 networks as a scan sees them, each
// with its address count, whether the settings exclude it and, beside the
// contract's members, whether it is too wide to scan unless a range names
// part of it, and the longest a scan of it takes.
#include <cstdint>

#include "api/routes.hpp"
#include "discovery/scan_range.hpp"
#include "discovery/scan_targets.hpp"
#include "http/envelope.hpp"

namespace tamrix {

void registerNetworksRoute(http::Router::Group& api, settings::SettingsStore& store) {
    api.GET("/networks", [&store](http::Context& c) {
        auto networks = attachedNetworks();
        if (!networks) {
            http::returnError(c, networks.error().message(), 500);
            return;
        }
        const auto current = store.current();
        http::returnOk(c, [&](json::Writer& w) {
            w.beginArray();
            for (const AttachedNetwork& n : *networks) {
                w.beginObject();
                w.key("interface").string(n.interface);
                w.key("cidr").string(n.cidr);
                w.key("addresses").integer(static_cast<std::int64_t>(n.addresses));
                w.key("excluded").boolean(isExcluded(n, current->scan));
                w.key("wide").boolean(n.wide);
                w.key("longest_scan_s").number(longestScanSeconds(n.addresses));
                w.endObject();
            }
            w.endArray();
        });
    });
}

}  // namespace tamrix
