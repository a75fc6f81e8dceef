// The bytes of ZIP extra fields, for tests of the readers of a header's extra block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vk::detail {

// `value` in `bytes` little-endian bytes.
inline std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// One extra field: identifier, declared data size (the data's own unless given), data.
inline std::string extra_field(std::uint16_t id, const std::string& data, std::optional<std::uint16_t> declared = {}) {
    return le(id, 2) + le(declared.value_or(static_cast<std::uint16_t>(data.size())), 2) + data;
}

}  // namespace vk::detail
