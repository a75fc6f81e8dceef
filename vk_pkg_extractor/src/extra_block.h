// The extra block of a ZIP header: a run of fields, each a 16-bit kind, a 16-bit size and that
// many bytes of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vk::detail {

struct ExtraField {
    std::uint16_t kind = 0;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// Calls `take` with each field of the block [extra, extra + size) in order, until it returns
// false; the walk ends before a field whose data runs past the end of the block.
template <typename Take>
void for_each_extra_field(const unsigned char* extra, std::size_t size, Take take) {
    constexpr std::size_t kFieldHeadSize = 4;  // kind and data size
    for (std::size_t at = 0; at + kFieldHeadSize <= size;) {
        const std::size_t data_size = static_cast<std::size_t>(extra[at + 2] | (extra[at + 3] << 8));
        if (data_size > size - at - kFieldHeadSize) return;
        const auto kind = static_cast<std::uint16_t>(extra[at] | (extra[at + 1] << 8));
        if (!take(ExtraField{kind, extra + at + kFieldHeadSize, data_size})) return;
        at += kFieldHeadSize + data_size;
    }
}

// A kind that more than one field of the block holds (the lowest): readers of the archive take the
// first of such fields, or the last, or ignore the kind, and so read the entry otherwise.
std::optional<std::uint16_t> repeated_extra_field(const unsigned char* extra, std::size_t size);

// How a kind of extra field is named to the user: "0x7075 (Unicode Path)", "0x5455".
std::string extra_field_text(std::uint16_t kind);

}  // namespace vk::detail
