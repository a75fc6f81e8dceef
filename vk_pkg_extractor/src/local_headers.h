// Each entry's local header (and data descriptor) checked against the central directory's record
// of it. The archive library takes a local header's sizes, CRC, name, compression method and
// encryption over the directory's: a header that disagrees would have the entry written
// otherwise than the directory declares.
#pragma once

#include <string>

#include "central_directory.h"
#include "read_ahead.h"

namespace vk::detail {

// false with the reason when the local header of `entry` (or its data descriptor) declares
// another CRC, size, compression method or encryption than the directory, names the entry
// otherwise, or marks a size as held by a Zip64 extra field that does not hold it. A kind of
// extra field that the local header holds more than once, and its 'xl' field, are noted in
// `entry` (the entry is refused for them later, with its name).
// A local header that cannot be read is left to the archive reader, which reports it. The
// headers are read through `headers`: checked in the order they stand, they come in a few reads.
bool local_header_agrees(ReadAhead& headers, CentralEntry& entry, std::string& error);

}  // namespace vk::detail
