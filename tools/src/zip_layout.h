// Sizes and identifiers of the ZIP records that the package builder writes and rewrites.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vk::tools::detail {

inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::uint32_t kOffset32Escape = 0xFFFFFFFF;
inline constexpr std::uint16_t kCount16Escape = 0xFFFF;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

}  // namespace vk::tools::detail
