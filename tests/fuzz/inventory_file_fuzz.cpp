// db.json decoding into the inventory: any file content loads (wholly, in
// part or not at all) without a fault, and what loaded is saved to a file
// that loads back to the same records and saves to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dir = workDir();
    const auto input = dir / "input.json";
    const auto saved = dir / "saved.json";
    const auto resaved = dir / "resaved.json";
    writeFile(input, std::string_view(reinterpret_cast<const char*>(data), size));
    std::filesystem::remove(saved);
    std::filesystem::remove(resaved);

    inventory_testing::clear();
    inventory_testing::setFilePath(input.string());
    DbLoad();
    const std::size_t loaded = DbDeviceAll().size();
    inventory_testing::setFilePath(saved.string());
    DbUnload();
    // Records with no faithful JSON form (a year past 9999) are not saved at
    // all, which the save logs.
    if (!std::filesystem::exists(saved)) return 0;
    const std::string once = readFile(saved);

    inventory_testing::clear();
    DbLoad();
    fuzz::require(DbDeviceAll().size() == loaded, "a saved file loads back every record", once);
    inventory_testing::setFilePath(resaved.string());
    DbUnload();
    fuzz::require(readFile(resaved) == once, "load -> save is stable", once);
    inventory_testing::clear();
    return 0;
}
