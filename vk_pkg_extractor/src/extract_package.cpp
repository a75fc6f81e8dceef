#include <sys/stat.h>


#include "extract_entries.h"
#include "vk_common_utility/folder_walk.h"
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
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t previous_;
};

bool is_folder(int folder) {
    struct stat st {};
    return folder >= 0 && ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

ExtractError extract_into(detail::ZipPayloadArchive& zip, int folder, const std::string& folder_text,
                          ExtractFailure& failure) {
    if (!is_folder(folder)) {
        VK_LOG(DebugLog, " error : It is not a directory : {}\n", folder_text);
        return ExtractError::NotADirectory;
    }
    std::string error;
    bool done = false;
    const detail::ZipPayloadArchive::Index& index = zip.index();
    if (!index.name_with_nul.empty()) {
        // The archive reader would write such a name cut at its NUL byte.
        failure.entry = index.name_with_nul;
        failure.fault = EntryFault::NotWritten;
        error = "Unsafe entry name holding a NUL byte: " + failure.entry;
    } else if (index.unreadable_name != detail::ZipPayloadArchive::kNoEntry) {
        failure.entry = detail::ZipPayloadArchive::entry_position_text(index.unreadable_name);
        failure.fault = EntryFault::NotWritten;
        error = detail::ZipPayloadArchive::unreadable_name_text(index.unreadable_name);
    } else {
        UmaskGuard mask(kExtractionUmask);
        detail::ArchiveReader reader = zip.start_pass(error);
        done = reader && detail::extract_entries(reader.get(), index.names, index.records, folder, folder_text, error, failure);
    }
    if (!done) {
        VK_LOG(DebugLog, "Failed {}", error);
        return ExtractError::FailToExtract;
    }
    VK_LOG(DebugLog, "file extracted successfully at {}", folder_text);
    return ExtractError::Success;
}

}  // namespace

ExtractError extract_package(int folder, const std::string& folder_text, ExtractFailure* failure) {
    ExtractFailure failed;
    PackageFileGuard package = lock_package_file();
    if (package.descriptor() == -1) {
        VK_LOG(DebugLog, "Failed to get current exe path");
        return ExtractError::EexcPathFailed;
    }
    std::string error;
    ExtractError result = ExtractError::FailToOpenArchive;
    std::unique_ptr<detail::ZipPayloadArchive> zip = detail::ZipPayloadArchive::open_zip(package.descriptor(), error);
    if (!zip) {
        VK_LOG(DebugLog, "Failed to open {} : err {}", package.path(), error);
    } else {
        result = extract_into(*zip, folder, folder_text, failed);
    }
    if (failure != nullptr) *failure = std::move(failed);
    VK_LOG(DebugLog, "extracted! {}", extract_error_name(result));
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
    if (failed_entry != nullptr) *failed_entry = std::move(failure.entry);
    return result;
}

}  // namespace vk
