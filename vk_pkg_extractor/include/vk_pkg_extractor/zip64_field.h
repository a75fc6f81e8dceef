// The Zip64 extra field (kind 0x0001) of a ZIP header, which continues in 64 bits the sizes and
// the local header offset that the header's 32-bit fields mark with 0xFFFFFFFF. The package
// reads those values, and the package builder moves the offsets, through this one reading.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vk {

// One value of a header that its Zip64 extra field may continue.
struct Zip64Value {
    static constexpr std::size_t kNotPlaced = static_cast<std::size_t>(-1);
    const char* name = "";  // as a refusal names it: "size", "compressed size", "local header offset"
    bool marked = false;    // its 32-bit field holds 0xFFFFFFFF
    // Filled in: where its 8 bytes stand among the extra fields, counted from their start.
    std::size_t place = kNotPlaced;
};

// Places each marked one of `values` (given in the format's order: size, compressed size, local
// header offset) in the Zip64 extra field among the `size` bytes of extra fields at `extra`: the
// first marked value in the field's first 8 bytes, the next in the following 8, and so on. The
// fields are walked as unzip walks them (see for_each_extra_field): a Zip64 field that runs past
// their end is not read. "" when every marked value is placed, or when the extra fields hold
// neither a Zip64 field nor one that runs past their end (every reader then takes the marker as
// the value); otherwise why the first marked value that is not placed is not, in words that
// follow "The central header of "a.txt" ".
std::string place_zip64_values(const unsigned char* extra, std::size_t size, std::span<Zip64Value> values);

}  // namespace vk
