/*
 * Extracts the package's own archive below a held folder. extract_package locks the package file
 * and opens its ZIP payload; extract_into checks that the descriptor is a folder, stops on a
 * refused entry, and otherwise runs one reading pass through extract_entries under a private
 * umask. Every path fills one ExtractFailure and returns an ExtractError. The string overloads
 * open the folder once and pass its descriptor on.
 */
#include <sys/stat.h>


#include "extract_entries.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"
#include "zip_payload_archive.h"

namespace vk {
namespace {

// Extracted files must stay private to root: owner bits only.
constexpr mode_t kExtractionUmask = 077;

// Sets the file-creation mask for its lifetime and always puts the previous one back.
class UmaskGuard {
public:
    // The mask is process-wide, so anything else creating files while the guard lives also gets
    // owner-only bits.
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t previous_;
};

// A negative descriptor, one fstat cannot read, or one that is not a directory all count as no
// folder.
bool is_folder(int folder) {
    struct stat st {};
    return folder >= 0 && ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

ExtractError extract_into(detail::ZipPayloadArchive& zip, int folder, const std::string& folder_text,
                          ExtractFailure& failure) {
    if (!is_folder(folder)) {
        VK_LOG(DebugLog, " error : It is not a directory : {}\n", PackageText(folder_text));
        failure.reason = PackageText(folder_text) + OwnText(" is not a folder");
        return ExtractError::NotADirectory;
    }
    std::string error;
    bool done = false;
    // A refused entry stops extraction before anything is written; its name and reason already sit
    // in failure and are joined into error.
    if (zip.refused_entry(failure)) {
        error = failure.entry.text() + ": " + failure.reason.text();
    } else {
        // Scoped to this branch, so everything created during the pass gets owner bits only, and
        // the old mask returns on every exit.
        UmaskGuard mask(kExtractionUmask);
        detail::ArchiveReader reader = zip.start_pass(error);
        if (!reader) {
            failure.archive = ArchiveFault::Unreadable;
            failure.reason = PackageText(error);
        }
        // extract_entries runs only when the pass started, and it gets the index's names and
        // records by position.
        done = reader && detail::extract_entries(reader.get(), zip.index().names, zip.index().records, folder,
                                                 folder_text, error, failure);
    }
    // A failure that names no entry still says why.
    if (!done && failure.entry.empty() && failure.reason.empty()) failure.reason = PackageText(error);
    if (!done) {
        VK_LOG(DebugLog, "Failed {}", PackageText(error));
        return ExtractError::FailToExtract;
    }
    VK_LOG(DebugLog, "file extracted successfully at {}", PackageText(folder_text));
    return ExtractError::Success;
}

}  // namespace

// A local ExtractFailure is moved out only at the end, so the caller's copy is written once on
// every path.
ExtractError extract_package(int folder, const std::string& folder_text, ExtractFailure* failure) {
    ExtractFailure failed;
    PackageFileGuard package = lock_package_file();
    if (package.descriptor() == -1) {
        VK_LOG(DebugLog, "Failed to get current exe path");
        failed.reason = OwnText("the package cannot read its own file");
        if (failure != nullptr) *failure = std::move(failed);
        return ExtractError::EexcPathFailed;
    }
    std::string error;
    // Starts as FailToOpenArchive so that a failed open_zip returns it unchanged.
    ExtractError result = ExtractError::FailToOpenArchive;
    ArchiveFault fault = ArchiveFault::None;
    std::unique_ptr<detail::ZipPayloadArchive> zip =
        detail::ZipPayloadArchive::open_zip(package.descriptor(), error, &fault, &failed.layout);
    if (!zip) {
        VK_LOG(DebugLog, "Failed to open {} : err {}", PackageText(package.path()), PackageText(error));
        failed.archive = fault;
        failed.reason = PackageText(error);
    } else {
        result = extract_into(*zip, folder, folder_text, failed);
    }
    if (failure != nullptr) *failure = std::move(failed);
    VK_LOG(DebugLog, "extracted! {}", PackageText(extract_error_name(result)));
    return result;
}

ExtractError extract_package(const std::string& folder, ExtractFailure* failure) {
    // Held from here on: the path is resolved once.
    const UniqueFd held = open_folder_path(folder);
    return extract_package(held.get(), folder, failure);
}

ExtractError extract_package(const std::string& folder, std::string* failed_entry) {
    ExtractFailure failure;
    const ExtractError result = extract_package(folder, &failure);
    // Only the entry's name is passed on; the reason, archive fault and layout stay behind.
    if (failed_entry != nullptr) *failed_entry = failure.entry.text();
    return result;
}

}  // namespace vk
