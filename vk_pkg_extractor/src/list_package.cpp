/*
 * Lists the entry names of the package's own archive without extracting. One PackageListing
 * records where the work stopped: the package file, the archive open, an encrypted entry or the
 * name read.
 */
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

PackageListing list_package_files() {
    PackageListing listing;
    PackageFileGuard package = lock_package_file();
    if (package.descriptor() == -1) {
        VK_LOG(DebugLog, "Failed to get current exe path");
        listing.error = ExtractError::EexcPathFailed;
        return listing;
    }
    VK_LOG(DebugLog, "Path of this executable is: {}", PackageText(package.path()));
    std::string error;
    std::unique_ptr<PayloadArchive> archive = PayloadArchive::open(package.descriptor(), error, &listing.fault, &listing.layout);
    if (!archive) {
        VK_LOG(DebugLog, "Failed to open {} : err {}", PackageText(package.path()), PackageText(error));
        listing.error = ExtractError::FailToOpenArchive;
        return listing;
    }
    // An encrypted entry returns with no names. It is reported through refused, not through error
    // or entry_failed.
    if (archive->encrypted_entry(listing.refused)) {
        VK_LOG(DebugLog, "The entry {} of {} is encrypted", listing.refused.entry, PackageText(package.path()));
        return listing;
    }
    if (!archive->entry_names(listing.names, listing.entry_error)) {
        VK_LOG(DebugLog, "Failed to read the entries of {} : {}", PackageText(package.path()), PackageText(listing.entry_error));
        listing.entry_failed = true;
        // Names read before the failure are dropped, so a caller never sees a partial list.
        listing.names.clear();
    }
    return listing;
}

}  // namespace vk
