// Each entry's local header (and data descriptor) checked against the central directory's record
// of it. The archive library takes a local header's sizes, CRC and name over the directory's:
// a header that disagrees would have the entry written otherwise than the directory declares.
#pragma once

#include <string>

#include "archive_window.h"
#include "central_directory.h"

namespace vk::detail {

// false with the reason when the local header of `entry` (or its data descriptor) declares
// another CRC or size than the directory, or names the entry otherwise.
// A local header that cannot be read is left to the archive reader, which reports it.
bool local_header_agrees(const FileWindow& window, const CentralEntry& entry, std::string& error);

}  // namespace vk::detail
