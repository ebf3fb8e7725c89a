#include "http/content_coding.hpp"

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "common/gzip.hpp"

namespace tamrix::http {
namespace {

using boost::beast::iequals;  // ASCII letters only, as header values compare

// Smaller answers go as they are: the coding would cost more than it saves.
constexpr std::size_t kSmallestGzipped = 1024;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The weight of one list element's parameters ("q=0.5"); 1 without one, 0
// for one that does not read as a weight.
double weightOf(std::string_view params) {
    while (!params.empty()) {
        const auto semi = params.find(';');
        const std::string_view param = trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
        const std::string_view v = trim(param.substr(2));
        if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return 0;
        double w = v[0] - '0';
        if (v.size() > 1) {
            if (v[1] != '.') return 0;
            double scale = 0.1;
            for (const char c : v.substr(2)) {
                if (c < '0' || c > '9') return 0;
                w += (c - '0') * scale;
                scale /= 10;
            }
        }
        return w > 1 ? 0 : w;
    }
    return 1;
}

}  // namespace

bool acceptsGzip(const Request& request) {
    double gzip = -1;
    double any = -1;
    for (auto [it, end] = request.equal_range(bhttp::field::accept_encoding); it != end; ++it) {
        std::string_view list = it->value();
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view element = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            const auto semi = element.find(';');
            const std::string_view coding = trim(element.substr(0, semi));
            const double w = weightOf(semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1));
            if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) gzip = std::max(gzip, w);
            else if (coding == "*") any = std::max(any, w);
        }
    }
    return gzip >= 0 ? gzip > 0 : any > 0;
}

void markVaryEncoding(Context& c) { c.response().set(bhttp::field::vary, "Accept-Encoding"); }

void markGzipped(Context& c) {
    markVaryEncoding(c);
    c.response().set(bhttp::field::content_encoding, "gzip");
}

void gzipIfAccepted(Context& c) {
    markVaryEncoding(c);
    const std::string_view body = c.response().body().payload();
    if (body.size() < kSmallestGzipped || !acceptsGzip(c.request())) return;
    std::string gzipped = gzip::compress(body);
    c.response().body().share(nullptr);
    c.response().body() = std::move(gzipped);
    markGzipped(c);
}

}  // namespace tamrix::http
