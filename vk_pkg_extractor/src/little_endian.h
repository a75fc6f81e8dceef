// The little-endian integer fields of the ZIP records.
#pragma once

#include <cstdint>

namespace vk::detail {

// A 32-bit size or offset field that holds this is continued in the Zip64 records.
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
// The extra field that holds those continued values.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

inline std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

}  // namespace vk::detail
