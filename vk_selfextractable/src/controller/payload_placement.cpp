#include "controller/payload_placement.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "utility/utility.h"
#include "vk_cmd_handler/cmd_rollback.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/result_codes.h"
#include "vk_common_utility/text.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr char kPayloadFolderName[] = "payload";
// walk_directory puts "payload/" in front of every path it lists below "payload".
constexpr std::size_t kPayloadPrefixLength = sizeof("payload/") - 1;

// Tests one SignatureInfo; false (with both log lines) at its first gap.
bool signature_metadata_present(const std::string& folder, const SignatureInfo& info) {
    if (info.sign_file.empty()) {
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): sign_file is missing or empty");
        VK_LOG(SupportLogMarked, "PQC metadata validation failed: SignFile is missing");
        return false;
    }
    const std::string sign_path = join_folder_and_name(folder, info.sign_file);
    if (path_not_exists(sign_path)) {
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): sign_file not found at '{}'", PackageText(sign_path));
        VK_LOG(SupportLogMarked, "PQC metadata validation failed: SignFile not found on disk");
        return false;
    }
    if (info.pub_key_store_file.empty()) {
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): pub_key_store_file is missing or empty");
        VK_LOG(SupportLogMarked, "PQC metadata validation failed: PubKeyStoreFile is missing");
        return false;
    }
    const std::string key_path = join_folder_and_name(folder, info.pub_key_store_file);
    if (path_not_exists(key_path)) {
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): pub_key_store_file not found at '{}'",
               PackageText(key_path));
        VK_LOG(SupportLogMarked, "PQC metadata validation failed: PubKeyStoreFile not found on disk");
        return false;
    }
    VK_LOG(DebugLog, "validate_pqc_required_metadata(): metadata valid - sign_file='{}', pub_key_store_file='{}'",
           PackageText(sign_path), PackageText(key_path));
    return true;
}

std::uint8_t copy_payload_contents(const std::string& folder) {
    VK_LOG(DebugLog, "System is TierF Copying the contents of the payload directory.");
    if (copy_dir(join_folder_and_name(folder, kPayloadFolderName), folder)) {
        VK_LOG(DebugLog, "Copy the contents of the payload directory failed.");
        return kRunFailure;
    }
    return kRunSuccess;
}

// Moves every entry of folder/payload up into folder, then removes the payload folder.
// A folder whose name is already taken in the extraction folder is not merged: its move fails.
std::uint8_t move_payload_contents(const std::string& folder) {
    VK_LOG(DebugLog, "move_payload_dir() - Begin");
    const std::string payload = join_folder_and_name(folder, kPayloadFolderName);
    bool failed = false;
    std::error_code ec;
    fs::directory_iterator it(payload, ec);
    if (ec) {
        VK_LOG(DebugLog, "move_payload_dir() - Failed to read the subdir content");
        VK_LOG(DebugLog, "move_payload_dir() - End");
        return kRunSuccess;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& source = it->path();
        const fs::path target = fs::path(folder) / source.filename();
        std::error_code type_ec;
        const fs::file_status status = it->symlink_status(type_ec);
        if (type_ec) {
            VK_LOG(DebugLog, "move_payload_dir() - The path {} is not a file type.", PackageText(source.string()));
            continue;
        }
        if (fs::is_directory(status)) {
            if (std::rename(source.c_str(), target.c_str()) != 0) {
                const int error = errno;
                VK_LOG(DebugLog, "move_payload_dir() - Move subdir from {} to {} failed. Error code is:{}",
                       PackageText(source.string()), PackageText(target.string()), errno_text(error));
                failed = true;
            }
            continue;
        }
        VK_LOG(DebugLog, "move_payload_dir() - Moving {}", PackageText(source.string()));
        if (std::rename(source.c_str(), target.c_str()) != 0) {
            const int error = errno;
            VK_LOG(DebugLog, "move_payload_dir() - Move file from {} to {} failed. Error code is:{}",
                   PackageText(source.string()), PackageText(target.string()), errno_text(error));
            failed = true;
        }
    }
    if (!fs::remove(payload, ec) || ec) {
        VK_LOG(DebugLog, "move_payload_dir() - Remove dir {} Failed. Error code is:{}", payload, ec.message());
    }
    VK_LOG(DebugLog, "move_payload_dir() - End");
    if (failed) {
        VK_LOG(DebugLog, "Moving the contents of the payload directory failed.");
        return kRunFailure;
    }
    return kRunSuccess;
}

}  // namespace

std::uint8_t validate_pqc_required_metadata(const SelfExtractableController& controller) {
    VK_LOG(DebugLog, "validate_pqc_required_metadata(): starts , validating metadata");
    for (const SupportedDevice& device : controller.package_xml.supported_devices) {
        if (!device.payload_image->pqc_validation_required) continue;
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): PQCValidationRequired is true, validating metadata");
        if (device.payload_image->signature_info.empty()) {
            VK_LOG(DebugLog, "validate_pqc_required_metadata(): SignatureInfo tag is missing");
            VK_LOG(SupportLogMarked, "PQC metadata validation failed: SignatureInfo is missing");
            return kRunFailure;
        }
        for (const SignatureInfo& info : device.payload_image->signature_info) {
            if (!signature_metadata_present(controller.extraction_dir, info)) return kRunFailure;
        }
    }
    return kRunSuccess;
}

std::uint8_t move_payload_dir_for(SelfExtractableController& controller, bool copy_required, bool tierf_or_higher) {
    const auto skipped = [](const std::string& path) {
        VK_LOG(DebugLog, "walk_directory() - Skipped {}: it leads to a folder already on the path", PackageText(path));
    };
    if (walk_directory(kPayloadFolderName, controller.payload_files, skipped) != 0) controller.payload_files.clear();
    if (!copy_required) return kRunSuccess;
    for (std::string& entry : controller.payload_files) {
        entry.erase(0, kPayloadPrefixLength);
        VK_LOG(DebugLog, "vector::{}", PackageText(entry));
    }
    if (tierf_or_higher) return copy_payload_contents(controller.extraction_dir);
    return move_payload_contents(controller.extraction_dir);
}

std::uint8_t move_payload_dir(SelfExtractableController& controller, bool copy_required) {
    // The generation only matters when the payload is placed.
    return move_payload_dir_for(controller, copy_required, copy_required && get_is_system_tierf_or_higher());
}

}  // namespace vk
