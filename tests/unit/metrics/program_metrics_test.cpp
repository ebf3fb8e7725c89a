// The program's own part of the metrics page: the scan and refresh figures
// (absent until each has run once, then what the run took), and the process
// figures a monitoring system expects, read from the real process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device_setup.hpp"
#include "simulated_record.hpp"
#include "simulator.hpp"
#include "site/site.hpp"
#include "unit/metrics/promtool.hpp"

namespace tamrix::metrics {
namespace {

// When this test program was loaded: its process started shortly before.
const double kLoadedAtSeconds =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

// The value of the unlabelled sample `name`; none when the page has no such line.
std::optional<double> sampleOf(const std::string& page, const std::string& name) {
    const std::string prefix = "\n" + name + " ";
    const auto at = page.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(page.c_str() + at + prefix.size(), nullptr);
}

constexpr std::uint32_t kFirstAddress = 0xC0000201;  // 192.0.2.1, never asked: the probe is a stand-in
constexpr int kAddresses = 20;
constexpr std::int64_t kProbeMs = 100;

class ProgramMetricsTest : public ::testing::Test {
protected:
    ProgramMetricsTest() : site_(options()) {}

    // A scan of 20 addresses whose probes each take 100 ms of a clock of its
    // own: no device is asked and the duration is known exactly.
    Site::Options options() {
        Site::Options o;
        o.inventory.filePath = "/nonexistent/db.json";
        o.history = false;
        o.scan.addresses = [] {
            AddressList list;
            list.add(kFirstAddress, kFirstAddress + kAddresses - 1);
            return list;
        };
        o.scan.probe = [this](const std::string&) { clockMs_ += kProbeMs; };
        o.scan.now = [this] { return lanTamrixScanner::Clock::time_point(std::chrono::milliseconds(clockMs_.load())); };
        return o;
    }

    // A refresh run over two simulated devices on loopback, one of which
    // refuses every query; returns the wall time the run took.
    double refreshRun() {
        for (const char* setup : {"relay2pm", "plug+http-404"}) {
            const auto parsed = devsim::parseDeviceSetup(setup);
            const auto address = sim_.addOnFreeLoopback(*parsed);
            if (!address) {
                ADD_FAILURE() << "cannot bind a loopback address: " << address.error().message();
                return 0;
            }
            const std::string profile = std::string(setup).substr(0, std::string(setup).find('+'));
            EXPECT_FALSE(site_.inventory().DbDeviceUpsert(devsim::simulatedRecord(profile, *address)));
        }
        sim_.start();
        const auto started = std::chrono::steady_clock::now();
        site_.refresher().cronTaskDeviceStatusUpdate();
        site_.refresher().waitIdle();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    std::atomic<std::int64_t> clockMs_{5'000'000};
    devsim::Simulator sim_;
    Site site_;
};

TEST_F(ProgramMetricsTest, ScanAndRefreshFiguresAppearOnceEachHasRun) {
    const std::string before = site_.metrics().page();
    for (const char* name :
         {"tamrix_scan_last_duration_seconds", "tamrix_scan_last_addresses_probed", "tamrix_refresh_last_run_duration_seconds"})
        EXPECT_EQ(before.find(name), std::string::npos) << name << " before any run:\n" << before;
    EXPECT_EQ(sampleOf(before, "tamrix_refresh_failed_queries_total"), 0.0);

    EXPECT_EQ(site_.LanTamrixScanner().Scan().rfind("scan completed cost: ", 0), 0u);
    const std::string scanned = site_.metrics().page();
    for (const char* line : {
             "# TYPE tamrix_scan_last_duration_seconds gauge\ntamrix_scan_last_duration_seconds 2\n",
             "# TYPE tamrix_scan_last_addresses_probed gauge\ntamrix_scan_last_addresses_probed 20\n",
             "tamrix_scan_running 0\n",
         })
        EXPECT_NE(scanned.find(line), std::string::npos) << line << scanned;
    EXPECT_EQ(scanned.find("tamrix_refresh_last_run_duration_seconds"), std::string::npos) << scanned;

    const double wall = refreshRun();
    const std::string refreshed = site_.metrics().page();
    EXPECT_NE(refreshed.find("# TYPE tamrix_refresh_last_run_duration_seconds gauge\n"), std::string::npos) << refreshed;
    const auto run = sampleOf(refreshed, "tamrix_refresh_last_run_duration_seconds");
    ASSERT_TRUE(run) << refreshed;
    // Measured inside the run: more than nothing, never more than the run took from outside.
    EXPECT_GT(*run, 0.0);
    EXPECT_LE(*run, wall);
    // The refusing device fails its first query, and its refresh stops there.
    EXPECT_EQ(sampleOf(refreshed, "tamrix_refresh_failed_queries_total"), 1.0) << refreshed;
    // The scan's figures stay those of the last scan.
    EXPECT_EQ(sampleOf(refreshed, "tamrix_scan_last_addresses_probed"), 20.0);
}

TEST_F(ProgramMetricsTest, PageAfterAScanAndARefreshRunPassesTheMonitoringSystemsChecker) {
    const std::string tool = testing::promtool();
    if (tool.empty()) GTEST_SKIP() << "promtool is not installed (scripts/setup-deps --test installs it)";
    ASSERT_EQ(site_.LanTamrixScanner().Scan().rfind("scan completed cost: ", 0), 0u);
    refreshRun();
    const std::string page = site_.metrics().page();
    for (const char* name : {"tamrix_scan_last_duration_seconds", "tamrix_scan_last_addresses_probed",
                             "tamrix_refresh_last_run_duration_seconds", "tamrix_power_watts"})
        ASSERT_NE(page.find(name), std::string::npos) << name << page;
    const auto verdict = testing::checkWithPromtool(tool, page);
    EXPECT_TRUE(verdict.passed) << verdict.output;
    EXPECT_EQ(verdict.output, "") << verdict.output;
}

TEST_F(ProgramMetricsTest, ProcessFiguresAreThoseOfThisProcess) {
    const std::string first = site_.metrics().page();
    const auto resident = sampleOf(first, "process_resident_memory_bytes");
    const auto cpu = sampleOf(first, "process_cpu_seconds_total");
    const auto open = sampleOf(first, "process_open_fds");
    const auto max = sampleOf(first, "process_max_fds");
    const auto start = sampleOf(first, "process_start_time_seconds");
    ASSERT_TRUE(resident && cpu && open && max && start) << first;
    EXPECT_GT(*resident, 1024.0 * 1024.0);  // a running program with threads and a loaded library: more than 1 MiB
    EXPECT_GE(*cpu, 0.0);
    EXPECT_GT(*open, 2.0);  // standard input, output and error at least
    EXPECT_LE(*open, *max);
    // Started shortly before this test program was loaded: a start time read
    // wrongly is off by hours or decades. The margins allow for the boot time
    // being whole seconds and for the wall clock set since boot.
    EXPECT_LE(*start, kLoadedAtSeconds + 60.0);
    EXPECT_GT(*start, kLoadedAtSeconds - 600.0);

    // Five more open files are at least five more descriptors (the site's
    // own threads open and close files meanwhile, so not exactly five).
    std::vector<std::ifstream> files;
    for (int i = 0; i < 5; ++i) files.emplace_back("/proc/self/status");
    const std::string second = site_.metrics().page();
    EXPECT_GE(sampleOf(second, "process_open_fds"), *open + 5) << second;
    // Memory written is resident.
    std::vector<char> block(64 * 1024 * 1024, 1);
    const std::string third = site_.metrics().page();
    EXPECT_GE(*sampleOf(third, "process_resident_memory_bytes"), *resident + 32.0 * 1024 * 1024) << third;
    EXPECT_EQ(block[block.size() - 1], 1);
    EXPECT_GE(*sampleOf(third, "process_cpu_seconds_total"), *cpu);
}

}  // namespace
}  // namespace tamrix::metrics
