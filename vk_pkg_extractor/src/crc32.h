// The ZIP format's CRC-32 (polynomial 0xEDB88320), for the few bytes checked outside the archive
// reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace vk::detail {

inline std::uint32_t crc32_of(std::string_view bytes) {
    constexpr std::uint32_t kPolynomial = 0xEDB88320;
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kPolynomial & (0U - (crc & 1U)));
    }
    return ~crc;
}

}  // namespace vk::detail
