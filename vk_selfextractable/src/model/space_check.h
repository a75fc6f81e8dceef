// Whether the package fits where it is unpacked: its unpacked size plus a margin of 6 MB against
// the free space of the file system that receives it, measured on a folder that the run holds
// there (a path measured by its name may lead to another file system by the time it is used).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

// What the package needs beyond its unpacked size, in MB.
inline constexpr std::uint64_t kSpaceMarginMb = 6;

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
    // The package's unpacked size and the free space, in MB, as far as they were measured.
    std::optional<std::uint64_t> size_mb;
    std::optional<std::uint64_t> free_mb;
};

// The check's first half: its start is logged and the package's unpacked size measured. In a
// release build a size that cannot be measured decides the outcome here (`outcome` says why);
// otherwise the outcome is Passed until check_free_space() decides it.
SpaceCheckResult measure_package_size();

// The check's second half: the free space of the file system that holds the folder open on
// `folder` (-1 when none could be had) against the size; the outcome and the check's end are
// logged.
void check_free_space(int folder, SpaceCheckResult& result);

// The folder on whose file system the free space for `path` is measured: `path` itself, or the
// nearest folder above it when it is not there or cannot be used, each reached by the
// resolver. Invalid when not even "/" can be had.
UniqueFd folder_to_measure(const std::string& path);

// The size that start-up measured, kept for a command that measures the free space only once it
// holds the folder it writes in (--extract); nothing before start-up kept one.
void keep_package_size(const SpaceCheckResult& result);
const std::optional<SpaceCheckResult>& kept_package_size();

}  // namespace vk
