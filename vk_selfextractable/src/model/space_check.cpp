/*
 * Works out whether the package fits where it is unpacked. measure_package_size reads the package
 * archive's total unpacked size, through the package file's lock guard, in whole MB.
 * check_free_space then measures the free space of the file system behind a held folder descriptor
 * and sets the outcome. The descriptor comes from folder_to_measure, which climbs from a path to
 * the nearest folder the resolver can reach. A measured size can be kept in a function-local
 * static for a later command.
 */
#include "model/space_check.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "utility/utility.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Sizes are divided by this and truncated, so 10,485,759 bytes counts as 9 MB.
constexpr std::uint64_t kBytesPerMb = 1048576;

// Built on first call and empty until keep_package_size() stores a result.
std::optional<SpaceCheckResult>& kept_size() {
    static std::optional<SpaceCheckResult> kept;
    return kept;
}

// The package size in MB; without it, `result.outcome` says why (the package file is not open,
// or its archive cannot be read, with `fault` telling why).
std::optional<std::uint64_t> get_qbx_size(SpaceCheckResult& result) {
    VK_LOG(DebugLog, "get_qbx_size() - Begin");
    PackageFileGuard guard = lock_package_file();
    if (guard.descriptor() == -1) {
        VK_LOG(DebugLog, "get_qbx_size() - failed to get the executable name");
        result.outcome = SpaceCheck::PackageFileMissing;
        return std::nullopt;
    }
    std::string error;
    std::unique_ptr<PayloadArchive> archive =
        PayloadArchive::open(guard.descriptor(), error, &result.fault, &result.layout);
    if (!archive) {
        result.outcome = SpaceCheck::ArchiveUnreadable;
        VK_LOG(DebugLog, "Failed to open {} : err {}", PackageText(guard.path()), PackageText(error));
        VK_LOG(DebugLog, "get_qbx_size() - failed to create new instance of ZipArhcive");
        return std::nullopt;
    }
    // Rounds down: 5,767,168 bytes gives 5 MB, not 5.5.
    std::uint64_t size_mb = archive->total_uncompressed_size() / kBytesPerMb;
    VK_LOG(DebugLog, "get_qbx_size() - QBX size is: {}", size_mb);
    VK_LOG(DebugLog, "get_qbx_size() - End");
    return size_mb;
}

// The free space in MB of the file system that holds the folder open on `folder`.
std::optional<std::uint64_t> free_space_mb(int folder) {
    struct statvfs info {};
    // -1 (no folder held) gives no measurement, and fstatvfs is not called.
    if (folder < 0) return std::nullopt;
    if (::fstatvfs(folder, &info) != 0) {
        VK_LOG(DebugLog, "check_space_compatibility() - Cannot measure the free space: {}", SystemError{errno});
        return std::nullopt;
    }
    // Both fields are widened before multiplying, so 4096 × 262,144 cannot overflow and gives 1024
    // MB.
    return static_cast<std::uint64_t>(info.f_bsize) * static_cast<std::uint64_t>(info.f_bfree) / kBytesPerMb;
}

}  // namespace

SpaceCheckResult measure_package_size() {
    VK_LOG(DebugLog, "check_space_compatibility() - Begin");
    SpaceCheckResult result;
    result.size_mb = get_qbx_size(result);
    // In a release build a missing size leaves the reason get_qbx_size() set (PackageFileMissing
    // or ArchiveUnreadable); other builds pass even without a size.
    if (result.size_mb || !is_release_build()) result.outcome = SpaceCheck::Passed;
    return result;
}

void check_free_space(int folder, SpaceCheckResult& result) {
    result.free_mb = free_space_mb(folder);
    if (is_release_build()) {
        if (result.size_mb && result.free_mb) {
            // Strictly greater: with a size of 100 MB, 107 free passes and 106 fails.
            const bool passed = *result.free_mb > *result.size_mb + kSpaceMarginMb;
            result.outcome = passed ? SpaceCheck::Passed : SpaceCheck::NotEnoughSpace;
            if (!passed) VK_LOG(DebugLog, "check_space_compatibility() - Free space is less than the QBX size");
        } else if (result.size_mb) {
            result.outcome = SpaceCheck::FreeSpaceUnknown;
        }
    } else if (result.free_mb) {
        result.outcome = SpaceCheck::Passed;
        VK_LOG(DebugLog, "check_space_compatibility() - In debug mode. Free disk space is calculated successfully.");
    } else {
        result.outcome = SpaceCheck::FreeSpaceUnknown;
        VK_LOG(DebugLog, "check_space_compatibility() - Failed to get qbx size or free disk space");
    }
    // A value that was not measured is logged as 0.
    VK_LOG(SupportLogMarked, "For update need atleast {} MB", result.size_mb.value_or(0));
    VK_LOG(SupportLogMarked, "The present free space on disk is {} MB", result.free_mb.value_or(0));
    VK_LOG(DebugLog, "check_space_compatibility() - End");
}

UniqueFd folder_to_measure(const std::string& path) {
    std::string at = path;
    for (;;) {
        ResolvedPlace place = resolve_folder(at);
        if (place.error == 0) {
            VK_LOG(DebugLog, "check_space_compatibility() - Free space measured on {}", PackageText(at));
            return std::move(place.holder);
        }
        VK_LOG(DebugLog, "check_space_compatibility() - Cannot measure {}: {}", PackageText(at),
               PackageText(place.reason));
        // The search starts at the last non-slash character, so trailing slashes are ignored:
        // "/a/b/" finds the slash at index 2 and moves up to "/a".
        const std::size_t slash = at.find_last_of('/', at.find_last_not_of('/'));
        // Gives an invalid descriptor once "/" itself fails, or when a relative name has no folder
        // above it.
        if (at == "/" || slash == std::string::npos) return UniqueFd();
        // A slash at index 0 means the parent is the root: "/a" moves up to "/".
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
}

// Copies the result; a later call replaces the earlier one.
void keep_package_size(const SpaceCheckResult& result) { kept_size() = result; }

const std::optional<SpaceCheckResult>& kept_package_size() { return kept_size(); }

}  // namespace vk
