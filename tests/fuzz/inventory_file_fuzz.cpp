// db.json decoding into the inventory: any file content loads (wholly, in
// part or not at all) without a fault, the quick scan of the system's own
// form leaves the same table as the full reader, and what loaded is saved to
// a file that loads back to the same records and saves to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "inventory/file_scan.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"

using namespace tamrix;

namespace {

std::filesystem::path workDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tamrix-fuzz-db-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        log::setSinkForTesting([](std::string_view) {});  // load errors are expected here
        return d;
    }();
    return dir;
}

void writeFile(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Saves the inventory to `to` instead of its own file (which is gone
// afterwards), or leaves `to` missing when the save writes nothing.
void saveTo(Inventory& inventory, const std::filesystem::path& to) {
    const std::filesystem::path own = inventory.filePath();
    std::error_code ec;
    std::filesystem::remove(own, ec);
    inventory.DbUnload();
    if (std::filesystem::exists(own)) std::filesystem::rename(own, to);
}

// Loads bytes as db.json, quick scan first or the full reader only, and
// saves what loaded to `to` (left missing when nothing can be saved).
std::size_t loadAndSave(std::string_view bytes, const std::filesystem::path& input, const std::filesystem::path& to,
                        bool quickScan) {
    writeFile(input, bytes);  // a file that fails to load is renamed aside
    std::filesystem::remove(to);
    Inventory inventory({input.string(), quickScan});
    inventory.DbLoad();
    // A file that failed to load was set aside under a name of its own;
    // cleared here so the folder does not fill up over a long run.
    for (const auto& entry : std::filesystem::directory_iterator(input.parent_path()))
        if (entry.path().filename().string().starts_with("input.json.unreadable")) std::filesystem::remove(entry.path());
    const std::size_t loaded = inventory.DbDeviceAll().size();
    saveTo(inventory, to);
    return loaded;
}

std::string savedOrNone(const std::filesystem::path& p) {
    return std::filesystem::exists(p) ? readFile(p) : std::string("<nothing saved>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dir = workDir();
    const auto input = dir / "input.json";
    const auto saved = dir / "saved.json";
    const auto fullSaved = dir / "full-reader.json";
    const auto resaved = dir / "resaved.json";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::filesystem::remove(resaved);

    const std::size_t fullLoaded = loadAndSave(bytes, input, fullSaved, false);
    const std::size_t loaded = loadAndSave(bytes, input, saved, true);
    fuzz::require(loaded == fullLoaded && savedOrNone(saved) == savedOrNone(fullSaved),
                  "the quick scan and the full reader load the same records", bytes);
    // Records with no faithful JSON form (a year past 9999) are not saved at
    // all, which the save logs.
    if (!std::filesystem::exists(saved)) return 0;
    const std::string once = readFile(saved);

    Inventory again({saved.string()});
    again.DbLoad();
    fuzz::require(again.DbDeviceAll().size() == loaded, "a saved file loads back every record", once);
    saveTo(again, resaved);
    fuzz::require(readFile(resaved) == once, "load -> save is stable", once);
    return 0;
}
