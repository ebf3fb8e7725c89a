// The large answers in gzip for a client that asks, through the program's
// own router on a real server: the metrics page (its devices' part joined
// from blocks compressed apart, across refreshes), the device list and the
// export read back as the plain answers, with Content-Encoding and Vary;
// without the ask, the plain answer with Vary.
#include <gtest/gtest.h>

#include <string>

#include "api/routes.hpp"
#include "http/router.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"
#include "site/site.hpp"
#include "unit/http/gunzip.hpp"
#include "unit/http/test_server.hpp"
#include "unit/support/records_only_site.hpp"

namespace tamrix {
namespace {

using testing::gunzip;

class GzipAnswers : public ::testing::Test {
protected:
    GzipAnswers() : site_(testing::recordsOnlySite()) {}
    // More devices than one compressed block holds.
    void fillFleet(int n) {
        const auto& models = devsim::profiles();
        for (int i = 0; i < n; ++i) {
            const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            ASSERT_FALSE(site_.inventory().DbDeviceUpsert(
                devsim::simulatedRecord(models[static_cast<std::size_t>(i) % models.size()].name, ip)));
        }
    }
    Site site_;
};

TEST_F(GzipAnswers, MetricsPageReadsBackAsThePageAcrossRefreshes) {
    fillFleet(300);
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const Device& d : site_.inventory().DbDeviceAllWithoutObjects()) out.push_back(d.Id);
        return out;
    }();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // A refresh of a few devices in different blocks, then a scrape.
        for (std::size_t k = 0; k < static_cast<std::size_t>(round); ++k) {
            const Device d = *site_.inventory().DbDeviceFirst(ids[(k * 97 + static_cast<std::size_t>(round)) % ids.size()]);
            ASSERT_FALSE(site_.inventory().DbDeviceUpdateStatusSetting(d.Id, d.TamrixStatus, d.TamrixSetting));
        }
        if (round == 4) {
            ASSERT_FALSE(site_.inventory().DbDeviceUpsert(devsim::simulatedRecord("pm1", "10.9.0.1")));
        }
        const std::string page = gunzip(site_.metrics().gzipPage());
        const auto devices = site_.metrics().devicePart();
        EXPECT_EQ(page.substr(0, devices->size()), *devices);
        EXPECT_NE(page.find("\nprocess_start_time_seconds "), std::string::npos);
    }
}

TEST_F(GzipAnswers, LargeRoutesAnswerInGzipWhenAskedAndPlainOtherwise) {
    fillFleet(200);
    testing::RunningServer server(StartHTTP(site_));
    for (const char* target : {"/metrics", "/api/devices", "/api/devices/export?format=csv"}) {
        SCOPED_TRACE(target);
        testing::HttpClient client(server.port());
        const http::Response plain = client.request("GET", target);
        const http::Response packed = client.request("GET", target, {{"Accept-Encoding", "gzip, deflate"}});
        ASSERT_EQ(plain.result_int(), 200u);
        ASSERT_EQ(packed.result_int(), 200u);
        EXPECT_EQ(plain[http::bhttp::field::content_encoding], "");
        EXPECT_EQ(packed[http::bhttp::field::content_encoding], "gzip");
        EXPECT_EQ(plain[http::bhttp::field::vary], "Accept-Encoding");
        EXPECT_EQ(packed[http::bhttp::field::vary], "Accept-Encoding");
        EXPECT_EQ(packed[http::bhttp::field::content_type], plain[http::bhttp::field::content_type]);
        EXPECT_LT(packed.body().size(), plain.body().size() / 4);
        const std::string unpacked = gunzip(packed.body());
        if (std::string_view(target) == "/metrics") {
            // The program's part counts the requests: the devices' part is the same.
            const auto devices = site_.metrics().devicePart();
            EXPECT_EQ(unpacked.substr(0, devices->size()), std::string(plain.body()).substr(0, devices->size()));
        } else {
            EXPECT_EQ(unpacked, std::string(plain.body()));
        }
    }
}

}  // namespace
}  // namespace tamrix
