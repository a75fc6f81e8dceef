// Console lines that tell the administrator why a run was refused before anything was
// unpacked, and what to do about it.
#pragma once

#include <string>

#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

// Why the archive of a damaged or incomplete package cannot be read, as one line.
std::string damaged_package_line(ArchiveFault fault);

// The package's own file could not be opened at start-up.
inline constexpr char kOwnFileUnreadable[] =
    "The package cannot read its own file. Check that the package file can be read and run it again.";

// The free space of the file system that receives the extraction could not be measured.
inline constexpr char kFreeSpaceUnknown[] =
    "The free space for the extraction cannot be measured; nothing was extracted. See the support log.";

}  // namespace vk
