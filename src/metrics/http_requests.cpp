/*
 * Counts answered requests in a map keyed by method, route and status, and writes them out as one
 * counter family. Both methods hold the same mutex throughout, so a scrape sees one consistent set
 * of counts.
 */
#include "metrics/http_requests.hpp"

#include <array>

#include "metrics/exposition.hpp"

namespace tamrix::metrics {
namespace {

constexpr std::array<std::string_view, 9> kMethods{"GET", "HEAD", "POST", "PUT", "DELETE",
                                                   "PATCH", "OPTIONS", "CONNECT", "TRACE"};

// Returns the table's own literal, not the argument: the map key keeps this view after the request
// is gone. Matching is case-sensitive, so "get" becomes "other".
std::string_view methodLabel(std::string_view method) {
    for (const std::string_view m : kMethods)
        if (m == method) return m;
    return "other";
}

}  // namespace

void HttpRequestCounts::count(std::string_view method, std::string_view route, unsigned status) {
    // Statuses above 999 share the key 0, which bounds the number of series.
    if (status > 999) status = 0;
    std::lock_guard lock(mu_);
    ++counts_[{methodLabel(method), route.empty() ? std::string("unmatched") : std::string(route), status}];
}

void HttpRequestCounts::write(std::string& out) const {
    std::lock_guard lock(mu_);
    if (counts_.empty()) return;
    ExpositionWriter w(out);
    w.family("tamrix_http_requests_total", ExpositionWriter::Type::Counter,
             "HTTP requests answered, by method, route pattern and status.");
    for (const auto& [key, n] : counts_) {
        const auto& [method, route, status] = key;
        const std::string code = std::to_string(status);
        w.sample({{"method", method}, {"route", route}, {"status", code}}, static_cast<double>(n));
    }
}

}  // namespace tamrix::metrics
