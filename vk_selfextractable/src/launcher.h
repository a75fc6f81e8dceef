// The run from start-up to the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

// Standard descriptors 0-2 reopened on /dev/null when closed; SIGPIPE ignored; SIGINT, SIGTERM
// and SIGHUP recorded, so they end the run through its end, unless the caller ignored them
// (vk_common_utility/end_signal.h).
void prepare_process();

// The whole run; the result is the process exit status.
std::uint8_t run_package(const std::vector<std::string>& arguments);

enum class SpaceCheck : std::uint8_t {
    Passed,
    NotEnoughSpace,
    FreeSpaceUnknown,    // the file system's free space cannot be read
    PackageFileMissing,  // the package's own file is not open
    ArchiveUnreadable,   // the package's archive cannot be read: `fault` says why
};

struct SpaceCheckResult {
    SpaceCheck outcome = SpaceCheck::FreeSpaceUnknown;
    ArchiveFault fault = ArchiveFault::None;
    layout::PlaceConflict layout;  // the entries that meet, for a Layout fault
};

// Free space check against the archive's uncompressed size (+6 MB margin), measured on the
// file system of `target` (the folder that receives the extraction) or of its nearest existing
// parent.
SpaceCheckResult check_space_compatibility(const std::string& target);

}  // namespace vk
