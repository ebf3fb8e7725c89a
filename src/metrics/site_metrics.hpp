#pragma once
// The metrics page of a site. The devices' part is joined from each device's
// sample lines, which are encoded once and kept until the device changes
// (the inventory says which changed), its history state changes, or the
// 150 s online rule turns it offline; the joined part is shared by the
// scrapes until then. The program's small part is read afresh for each scrape.
// The gzip form of the devices' part is made of blocks of devices, each
// compressed once and kept until one of its devices' lines changes, so that
// a scrape during a refresh run compresses only what changed.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/gzip.hpp"
#include "discovery/refresh.hpp"
#include "discovery/scanner.hpp"
#include "history/history.hpp"
#include "inventory/inventory.hpp"
#include "metrics/device_samples.hpp"
#include "metrics/http_requests.hpp"

namespace tamrix::metrics {

class SiteMetrics {
public:
    // `history` may be null (a site without one). Subscribes to the
    // inventory's changes for as long as it lives.
    SiteMetrics(Inventory& inventory, const history::History* history, const lanTamrixScanner& scanner,
                const DeviceRefresher& refresher);
    SiteMetrics(const SiteMetrics&) = delete;
    SiteMetrics& operator=(const SiteMetrics&) = delete;

    // Where the HTTP servers count the requests they answer.
    HttpRequestCounts& httpRequests() noexcept { return requests_; }

    // The whole page in the text exposition format.
    std::string page();
    // The same as one gzip member.
    std::string gzipPage();
    // The devices' part alone, as it is shared between scrapes.
    std::shared_ptr<const std::string> devicePart();

private:
    // One device's lines and what they were made from.
    struct KeptDevice {
        DeviceSamples samples;
        std::optional<history::DeviceState> state;
        std::uint64_t seenInBuild = 0;
        std::uint64_t encoding = 0;  // which encoding of its lines `samples` is
        // What of the record the lines came from a new history state could
        // change (see factsOf): its updated_at, and whether it had objects.
        std::int64_t updatedMs = 0;
        bool hasStatus = false;
        bool hasSetting = false;
    };
    // Encodes the device's lines anew. Caller holds mu_.
    void encodeLocked(KeptDevice& kept, const Device& record, Timestamp now);
    // Whether a new history state changes the device's lines.
    static bool stateChangesLines(const KeptDevice& kept, const history::DeviceState& state);
    // The compressed lines of a run of devices, family by family, and the
    // encodings of its devices' lines they were made from.
    struct GzipBlock {
        std::vector<std::uint64_t> encodings;
        std::array<gzip::DeflatePart, kDeviceFamilyCount> families;
    };

    void noteChange(const InventoryChange& change);
    // Brings the devices' part up to date. Caller holds mu_.
    std::shared_ptr<const std::string> devicePartLocked();
    // Re-encodes only the devices of the last build whose record or history
    // state changed (`states`: the states that changed, if any), in the same
    // order; false when it cannot.
    // The records changed since the last build, by id: the record as the
    // change left it, or nothing where it must be read from the table.
    using ChangedRecords = std::unordered_map<std::string, std::optional<Device>>;
    bool updateChangedLocked(const ChangedRecords& changed,
                             const std::vector<history::DeviceState>* states, Timestamp now);
    void joinLocked();
    // The devices' part compressed, up to date with devices_. Caller holds mu_.
    std::shared_ptr<const gzip::DeflatePart> gzipDevicePartLocked();

    const Inventory& inventory_;
    const history::History* history_;
    const lanTamrixScanner& scanner_;
    const DeviceRefresher& refresher_;
    HttpRequestCounts requests_;

    std::mutex mu_;  // held while rebuilding, so concurrent scrapes wait for one build
    std::shared_ptr<const std::string> devices_;
    std::uint64_t inventoryVersion_ = 0;
    std::uint64_t historyVersion_ = 0;
    // When the 150 s rule next turns a device offline (milliseconds since 1970).
    std::optional<std::int64_t> validUntilMs_;
    std::unordered_map<std::string, KeptDevice> kept_;  // by device id
    std::uint64_t builds_ = 0;
    std::uint64_t encodings_ = 0;
    // The devices of the last build, in the page's order.
    std::vector<KeptDevice*> order_;

    gzip::Deflater deflater_;
    std::vector<GzipBlock> gzipBlocks_;
    std::array<gzip::DeflatePart, kDeviceFamilyCount> gzipFamilyHeads_;
    std::shared_ptr<const gzip::DeflatePart> gzipDevices_;
    std::uint64_t gzipBuild_ = 0;  // the build gzipDevices_ holds

    std::mutex changedMu_;  // taken by the inventory's writers: held only briefly
    ChangedRecords changed_;  // since the last build took them
    std::size_t recordsHeld_ = 0;  // of changed_ with their record (bounded)
    bool added_ = false;  // a record was added or the table loaded since then
    bool everyRecord_ = false;  // the table loaded since then: every record's lines are encoded again
    // Declared last: ended before the members above are destroyed.
    InventoryChanges::Subscription subscription_;
};

}  // namespace tamrix::metrics
