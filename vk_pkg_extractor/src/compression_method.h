// The compression methods of ZIP entries: which ones the archive reader decompresses, and what
// each is called.
#pragma once

#include <cstdint>

namespace vk::detail {

// Whether the archive reader can decompress entries of this method.
bool is_readable_method(std::uint16_t method);

}  // namespace vk::detail
