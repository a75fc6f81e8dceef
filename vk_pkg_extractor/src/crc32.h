// The CRC-32 of the ZIP format.
#pragma once

#include <cstdint>
#include <string_view>

namespace vk::detail {

std::uint32_t crc32_of(std::string_view bytes);

}  // namespace vk::detail
