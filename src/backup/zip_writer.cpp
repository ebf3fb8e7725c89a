/*
 * Builds the archive in two strings that grow in step: one takes each entry's local header and
 * body, the other the matching directory record. The directory is appended after the last body,
 * followed by an end record that points back to its start. Zip fields hold 16 or 32 bits here, so
 * counts, sizes and offsets are checked before they are narrowed. Any failure returns an Error at
 * once, never a partial archive.
 */
#include "backup/zip_writer.hpp"

#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "common/timestamp.hpp"

namespace tamrix::backup {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;   // 2.0: deflate
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// One below 0xffffffff, because zip readers take that value in a size or offset field as the mark
// of a ZIP64 archive.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max() - 1;

// Zip numbers are little-endian, so the low byte goes first: 0x0800 is written as 00 08. put32
// keeps the same order by writing its low half first.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The DOS date and time of the local time (years 1980-2107; outside: 1980-01-01).
std::pair<std::uint16_t, std::uint16_t> dosDateTime(std::chrono::system_clock::time_point t) {
    const std::tm local = localCalendar(std::chrono::system_clock::to_time_t(t));
    // tm_year counts from 1900, and the seven year bits hold 0 to 127 from 1980, hence 80 to 207.
    // The zeroed result of a failed localCalendar has year 0 and ends here too.
    if (local.tm_year < 80 || local.tm_year > 207) return {static_cast<std::uint16_t>(1 << 5 | 1), 0};
    // Year, month and day take 7, 4 and 5 bits: 2027-01-02 gives 47 << 9 \| 1 << 5 \| 2 = 24098.
    const auto date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // Five bits are left for the seconds, so they are stored in steps of two: 31 becomes 15 and
    // reads back as 30.
    const auto time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return {date, time};
}

// Raw deflate (no zlib header), as zip wants it.
Result<std::string> deflateRaw(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error("zlib could not start compressing");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The input is handed over whole and finished in one call, so any result but Z_STREAM_END
    // means the output is incomplete.
    const int rc = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream, and rc is tested only afterwards so
    // that a failure frees the stream too.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return Error("zlib could not compress an entry");
    return out;
}

}  // namespace

Result<std::string> writeZip(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const ZipEntry& e : entries) {
        if (e.data.size() > kMaxSize) return Error("the entry " + e.name + " is too large for a zip archive");
        if (e.name.empty() || e.name.size() > 0xffff) return Error("a zip entry needs a name of 1 to 65535 bytes");
        // The checksum covers the uncompressed data whichever method is chosen below, since
        // readers verify it after unpacking.
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        auto deflated = deflateRaw(e.data);
        if (!deflated) return deflated.error();
        // A tie is stored as well. An empty entry lands here, because even an empty deflate stream
        // takes some bytes.
        const bool store = deflated->size() >= e.data.size();
        const std::string& body = store ? e.data : *deflated;
        const std::uint16_t method = store ? kMethodStored : kMethodDeflated;
        const auto [date, time] = dosDateTime(e.modified);
        if (out.size() > kMaxSize) return Error("the backup is too large for a zip archive");
        // Taken before the local header is written: the directory record must point at the
        // header's first byte, not at the body.
        const auto offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, kVersionNeeded);
        put16(out, kFlagUtf8Names);
        put16(out, method);
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put16(out, static_cast<std::uint16_t>(e.name.size()));
        put16(out, 0);  // no extra field
        out += e.name;
        out += body;

        // The directory record repeats the method, time, checksum and sizes of the local header;
        // the two must stay equal, so change them together.
        put32(central, 0x02014b50);
        // made by: Unix attributes, 2.0 (readers then take the names as
        // they are, not as DOS code page text, and give the files mode 644)
        put16(central, static_cast<std::uint16_t>(3 << 8 | kVersionNeeded));
        put16(central, kVersionNeeded);
        put16(central, kFlagUtf8Names);
        put16(central, method);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint16_t>(e.name.size()));
        put16(central, 0);  // extra field
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0100644u << 16);  // external attributes: a regular file, rw-r--r--
        put32(central, offset);
        central += e.name;
    }
    if (entries.size() > 0xffff || out.size() + central.size() > kMaxSize)
        return Error("the backup is too large for a zip archive");
    // Taken before the directory is appended, as the end record needs the position where it
    // starts.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice, for this disk and for the whole archive, which are the same in a
    // single-file zip. With no entries the archive is just this 22-byte end record.
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);  // no comment
    return out;
}

}  // namespace tamrix::backup
