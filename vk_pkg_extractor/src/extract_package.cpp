#include <sys/stat.h>

#include <filesystem>

#include "extract_entries.h"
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

bool is_existing_folder(const std::string& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) && !ec;
}

ExtractError extract_into(detail::ZipPayloadArchive& zip, const std::string& folder, ExtractFailure& failure) {
    if (!is_existing_folder(folder)) {
        VK_LOG(DebugLog, " error : It is not a directory : {}\n", folder);
        return ExtractError::NotADirectory;
    }
    std::string error;
    bool done = false;
    const detail::ZipPayloadArchive::Index& index = zip.index();
    if (!index.unkept_names.empty()) {
        // Refused before anything is written.
        failure.entry = index.unkept_names.front().entry;
        failure.fault = EntryFault::NotWritten;
        error = index.unkept_names.front().reason;
    } else {
        UmaskGuard mask(kExtractionUmask);
        detail::ArchiveReader reader = zip.start_pass(error);
        done = reader && detail::extract_entries(reader.get(), index.names, index.records, folder, error, failure);
    }
    if (!done) {
        VK_LOG(DebugLog, "Failed {}", error);
        return ExtractError::FailToExtract;
    }
    VK_LOG(DebugLog, "file extracted successfully at {}", folder);
    return ExtractError::Success;
}

}  // namespace

ExtractError extract_package(const std::string& folder, ExtractFailure* failure) {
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
        result = extract_into(*zip, folder, failed);
    }
    if (failure != nullptr) *failure = std::move(failed);
    VK_LOG(DebugLog, "extracted! {}", extract_error_name(result));
    return result;
}

ExtractError extract_package(const std::string& folder, std::string* failed_entry) {
    ExtractFailure failure;
    const ExtractError result = extract_package(folder, &failure);
    if (failed_entry != nullptr) *failed_entry = std::move(failure.entry);
    return result;
}

}  // namespace vk
