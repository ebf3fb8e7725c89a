/*
 * Stores address ranges together with the running position at which each starts. add keeps
 * ranges_, starts_ and total_ in step, and at relies on that.
 */
#include "discovery/address_list.hpp"

#include <algorithm>

namespace tamrix {

std::string ipv4Text(std::uint32_t a) {
    std::string s;
    s.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        s += std::to_string((a >> shift) & 0xFF);
        if (shift) s += '.';
    }
    return s;
}

void AddressList::add(std::uint32_t first, std::uint32_t last) {
    if (last < first) return;
    ranges_.push_back({first, last});
    starts_.push_back(total_);
    total_ += std::uint64_t{last} - first + 1;
}

std::uint32_t AddressList::at(std::uint64_t index) const {
    // the last range that starts at or before index
    auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
    // starts_ begins with 0, so for a valid index the subtraction cannot go below zero. With two
    // ranges of 254, starts_ is {0, 254} and index 254 is the first address of the second.
    const std::size_t r = static_cast<std::size_t>(it - starts_.begin()) - 1;
    return ranges_[r].first + static_cast<std::uint32_t>(index - starts_[r]);
}

std::vector<std::string> AddressList::texts() const {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(total_));
    for (std::uint32_t a : *this) out.push_back(ipv4Text(a));
    return out;
}

}  // namespace tamrix
