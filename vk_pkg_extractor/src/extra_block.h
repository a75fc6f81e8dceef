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

// A field whose declared data size runs past the end of the block.
struct CutExtraField {
    std::uint16_t kind = 0;
    std::size_t declared = 0;  // the data size it declares
    std::size_t left = 0;      // the bytes of the block after its kind and size
};

// Calls `take` with each field of the block [extra, extra + size) in order, until it returns
// false. Every reading of a header's extra fields, in the package and in its builder, walks them
// so, as unzip does: the walk ends before a field whose data runs past the end of the block,
// which is not read, and returns that field (nullopt when the walk ends otherwise). Fewer than 4
// bytes at the end hold no field.
template <typename Take>
std::optional<CutExtraField> for_each_extra_field(const unsigned char* extra, std::size_t size, Take take) {
    constexpr std::size_t kFieldHeadSize = 4;  // kind and data size
    for (std::size_t at = 0; at + kFieldHeadSize <= size;) {
        const auto kind = static_cast<std::uint16_t>(extra[at] | (extra[at + 1] << 8));
        const std::size_t data_size = static_cast<std::size_t>(extra[at + 2] | (extra[at + 3] << 8));
        const std::size_t left = size - at - kFieldHeadSize;
        if (data_size > left) return CutExtraField{kind, data_size, left};
        if (!take(ExtraField{kind, extra + at + kFieldHeadSize, data_size})) return std::nullopt;
        at += kFieldHeadSize + data_size;
    }
    return std::nullopt;
}

// A kind that some reader of the archive reads and that more than one field of the block holds
// (the lowest): readers take the first of such fields, or the last, or ignore the kind, and so
// read the entry otherwise. Fields of a kind that no reader reads (such as the zero bytes with
// which zipalign pads a local header, read as fields of kind 0x0000) are read alike, as nothing.
std::optional<std::uint16_t> repeated_extra_field(const unsigned char* extra, std::size_t size);

// How a kind of extra field is named to the user: "0x7075 (Unicode Path)", "0xcafe".
std::string extra_field_text(std::uint16_t kind);

}  // namespace vk::detail
