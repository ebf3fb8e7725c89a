#pragma once
// HTTP requests answered, by method, route pattern and status. The labels
// stay few whatever clients send: a method outside the usual ones counts as
// "other", and a request no route matched counts under "unmatched".
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace tamrix::metrics {

class HttpRequestCounts {
public:
    // `route` is the matched pattern ("/api/devices/:id"), empty when none.
    void count(std::string_view method, std::string_view route, unsigned status);
    // Appends the tamrix_http_requests_total family (nothing before the
    // first request).
    void write(std::string& out) const;

private:
    mutable std::mutex mu_;
    std::map<std::tuple<std::string_view, std::string, unsigned>, std::uint64_t> counts_;
};

}  // namespace tamrix::metrics
