// GET /api/build: who this build is, and whether it can send device
// reports at all, so that the page can say so before an upload is tried.
#include "api/routes.hpp"
#include "build_info/build_info.hpp"
#include "http/envelope.hpp"

namespace tamrix {

void registerBuildRoute(http::Router::Group& api, const ReportEndpoint& endpoint) {
    const bool reportAddress = !build_info::isPlaceholderReportUrl(endpoint.url);
    api.GET("/build", [reportAddress](http::Context& c) {
        http::returnOk(c, [&](json::Writer& w) {
            w.beginObject();
            w.key("product").string(build_info::kProductName);
            w.key("version").string(build_info::version());
            w.key("commit").string(build_info::commit());
            w.key("build_date").string(build_info::buildDate());
            w.key("report_address").boolean(reportAddress);
            w.endObject();
        });
    });
}

}  // namespace tamrix
