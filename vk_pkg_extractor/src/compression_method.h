// The compression methods of ZIP entries: which ones the archive reader decompresses, and what
// each is called.
#pragma once

#include <cstdint>

#include "central_directory.h"

namespace vk::detail {

// Whether the archive reader can decompress entries of this method.
bool is_readable_method(std::uint16_t method);

// Whether the content of the entry is read through the archive reader. An LZMA entry that
// declares no content is not: the reader gives its LZMA decoder room for no more output than
// the entry declares, and with none the decoder fails on the stream of no content that writers
// store (python's zipfile). Such an entry holds the nothing it declares, as python's zipfile
// takes it.
bool content_is_read(const CentralEntry& record);

}  // namespace vk::detail
