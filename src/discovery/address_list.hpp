#pragma once
// A list of IPv4 host addresses held as ranges, so that a /16 or a /8 costs a
// few bytes instead of millions of texts. Iterates in insertion order, range
// by range, ascending within a range; a network added twice is listed twice.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace tamrix {

// Dotted-quad text of an address held as a host-order number.
std::string ipv4Text(std::uint32_t address);

class AddressList {
public:
    struct Range {
        std::uint32_t first;
        std::uint32_t last;  // inclusive
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::uint32_t;

        const_iterator() = default;
        std::uint32_t operator*() const { return ranges_[range_].first + offset_; }
        const_iterator& operator++() {
            if (ranges_[range_].first + offset_ == ranges_[range_].last) {
                ++range_;
                offset_ = 0;
            } else {
                ++offset_;
            }
            return *this;
        }
        const_iterator operator++(int) { auto old = *this; ++*this; return old; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.range_ == b.range_ && a.offset_ == b.offset_;
        }

    private:
        friend class AddressList;
        const_iterator(const Range* ranges, std::size_t range) : ranges_(ranges), range_(range) {}
        const Range* ranges_ = nullptr;
        std::size_t range_ = 0;
        std::uint32_t offset_ = 0;
    };

    // Appends first..last (inclusive); nothing when last < first.
    void add(std::uint32_t first, std::uint32_t last);

    std::uint64_t size() const noexcept { return total_; }
    bool empty() const noexcept { return total_ == 0; }
    const std::vector<Range>& ranges() const noexcept { return ranges_; }

    // The address at position index (0 <= index < size()), in O(log ranges).
    std::uint32_t at(std::uint64_t index) const;
    std::string textAt(std::uint64_t index) const { return ipv4Text(at(index)); }

    const_iterator begin() const { return {ranges_.data(), 0}; }
    const_iterator end() const { return {ranges_.data(), ranges_.size()}; }

    // Every address as text; meant for small lists (tests, diagnostics).
    std::vector<std::string> texts() const;

private:
    std::vector<Range> ranges_;
    std::vector<std::uint64_t> starts_;  // position of each range's first address
    std::uint64_t total_ = 0;
};

}  // namespace tamrix
