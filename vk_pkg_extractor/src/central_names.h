// The entry names as the central directory records them, byte for byte. The archive library
// cuts a name at its first NUL byte, so "good\0/../../x" would reach the disk as "good": the
// raw names are read here to refuse such entries.
#pragma once

#include <string>

#include "archive_window.h"

namespace vk::detail {

// The first name in the central directory of the archive in `window` that holds a NUL byte,
// control bytes escaped; empty when there is none or the directory cannot be read (the
// archive reader reports a damaged one itself).
std::string first_name_with_nul(const FileWindow& window);

}  // namespace vk::detail
