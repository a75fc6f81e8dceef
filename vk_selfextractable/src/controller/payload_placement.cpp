/*
 * After extraction, checks that each payload image requiring post-quantum validation names its
 * signature and key-store files and that both exist in the extraction folder, and places the
 * payload. Placement first lists the files below the payload folder into payload_files. When
 * asked, it then strips their "payload/" prefix and either copies the folder's contents up (TierF
 * or newer) or moves them up and removes the payload folder. The listing, copy and moves go
 * through the extraction folder's descriptor with names relative to it. Failures are told on the
 * console with "The update was not run." and return kRunFailure.
 */
#include "controller/payload_placement.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "controller/layout_steps.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "vk_cmd_handler/cmd_rollback.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// A payload that cannot be placed: told, and the update does not run.
void report_payload_failure(const ConsoleText& what) { report_layout_failure(what, "The update was not run."); }

// The listing puts "payload/" in front of every path it finds below "payload".
constexpr std::size_t kPayloadPrefixLength = sizeof("payload/") - 1;

// Tests one SignatureInfo; false (with both log lines) at its first gap.
bool signature_metadata_present(const std::string& folder, const SignatureInfo& info) {
    // The checks run in this order: sign file named, sign file on disk, key store named, key store
    // on disk. The first one that fails ends the test.
    if (info.sign_file.empty()) {
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): sign_file is missing or empty");
        VK_LOG(SupportLogMarked, "PQC metadata validation failed: SignFile is missing");
        return false;
    }
    // Both files are looked up relative to the extraction folder the caller passes in.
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

std::uint8_t copy_payload_contents(int top, const std::string& folder) {
    VK_LOG(DebugLog, "System is TierF Copying the contents of the payload directory.");
    std::string reason;
    // copy_dir returns true on failure and fills `reason`. The payload folder itself is left in
    // place.
    if (copy_dir(top, std::string(layout::kPayloadFolder), folder, &reason)) {
        VK_LOG(DebugLog, "Copy the contents of the payload directory failed.");
        report_payload_failure(console_format("the payload cannot be copied up: {}", PackageText(reason)));
        return kRunFailure;
    }
    return kRunSuccess;
}

// Moves every entry of the payload folder up into the extraction folder, then removes the
// payload folder. Folders merge into folders of their names; a file never replaces another.
std::uint8_t move_payload_contents(int top, const std::string& folder) {
    VK_LOG(DebugLog, "move_payload_dir() - Begin");
    // This path only feeds log and console text; the moves use `top` and names relative to it.
    const std::string payload = join_folder_and_name(folder, std::string(layout::kPayloadFolder));
    std::vector<layout::EntryMove> moves;
    // A non-zero result means the entries were not read. On success, `moves` holds one result per
    // entry.
    if (const int error = layout::raise_folder(top, layout::kPayloadFolder, moves)) {
        VK_LOG(DebugLog, "move_payload_dir() - Failed to read the subdir content");
        VK_LOG(DebugLog, "move_payload_dir() - End");
        // ENOENT means there is no payload folder, so there is nothing to move and the step
        // succeeds.
        if (error == ENOENT) return kRunSuccess;
        report_payload_failure(console_format("the payload cannot be moved up: {}: {}", PackageText(payload),
                                              SystemError{error}));
        return kRunFailure;
    }
    // Every failed move is logged and the loop goes on, but only the first one is kept for the
    // console line.
    std::optional<layout::EntryMove> failed;
    for (const layout::EntryMove& move : moves) {
        const PackageText source(join_folder_and_name(payload, move.name));
        const PackageText target(join_folder_and_name(folder, move.name));
        // Kept entries and entries of unknown type are only logged; they never count as failures.
        if (move.kept) {
            VK_LOG(DebugLog, "move_payload_dir() - {} is not moved: its name is kept for the folder's marker", source);
        } else if (move.type_unknown) {
            VK_LOG(DebugLog, "move_payload_dir() - The path {} is not a file type.", source);
        } else if (move.folder) {
            if (move.error != 0) {
                VK_LOG(DebugLog, "move_payload_dir() - Move subdir from {} to {} failed. Error code is:{}", source,
                       target, move_failure_text(payload, move));
                if (!failed) failed = move;
            }
        } else {
            VK_LOG(DebugLog, "move_payload_dir() - Moving {}", source);
            if (move.error != 0) {
                VK_LOG(DebugLog, "move_payload_dir() - Move file from {} to {} failed. Error code is:{}", source,
                       target, move_failure_text(payload, move));
                if (!failed) failed = move;
            }
        }
    }
    // A failed removal is only logged and does not change the result.
    if (int error = layout::remove_raised_folder(top, layout::kPayloadFolder)) {
        VK_LOG(DebugLog, "move_payload_dir() - Remove dir {} Failed. Error code is:{}", PackageText(payload),
               SystemError{error});
    }
    VK_LOG(DebugLog, "move_payload_dir() - End");
    // The failure is reported after the removal attempt, so the payload folder is removed, or its
    // removal is tried, either way.
    if (failed) {
        VK_LOG(DebugLog, "Moving the contents of the payload directory failed.");
        report_payload_failure(
            console_format("the payload cannot be moved up: {}", move_failure_text(payload, *failed)));
        return kRunFailure;
    }
    return kRunSuccess;
}

}  // namespace

std::uint8_t validate_pqc_required_metadata(const SelfExtractableController& controller) {
    VK_LOG(DebugLog, "validate_pqc_required_metadata(): starts , validating metadata");
    // Devices whose image does not require PQC validation are skipped, so a package with none of
    // them passes.
    for (const SupportedDevice& device : controller.package_xml.supported_devices) {
        if (!device.payload_image->pqc_validation_required) continue;
        VK_LOG(DebugLog, "validate_pqc_required_metadata(): PQCValidationRequired is true, validating metadata");
        // An image that requires validation but has no SignatureInfo fails outright.
        if (device.payload_image->signature_info.empty()) {
            VK_LOG(DebugLog, "validate_pqc_required_metadata(): SignatureInfo tag is missing");
            VK_LOG(SupportLogMarked, "PQC metadata validation failed: SignatureInfo is missing");
            return kRunFailure;
        }
        for (const SignatureInfo& info : device.payload_image->signature_info) {
            // Every SignatureInfo of the image must pass; the first gap ends the whole check.
            if (!signature_metadata_present(controller.extraction_dir, info)) return kRunFailure;
        }
    }
    return kRunSuccess;
}

std::uint8_t move_payload_dir_for(SelfExtractableController& controller, bool copy_required, bool tierf_or_higher) {
    // The extraction folder is held for the listing and the moves, which work below it by
    // names alone.
    const UniqueFd top = layout::open_top(controller.extraction_dir);
    std::vector<std::string> files;
    if (const int error = layout::list_files_below(top.get(), layout::kPayloadFolder, files)) {
        // The list is cleared for any listing error, ENOENT included; only other errors end the
        // run.
        controller.payload_files.clear();
        // No payload folder: nothing to list or place.
        if (error != ENOENT) {
            report_payload_failure(console_format("the payload cannot be listed: {}: {}",
                                                  PackageText(join_folder_and_name(controller.extraction_dir,
                                                                                   std::string(layout::kPayloadFolder))),
                                                  SystemError{error}));
            return kRunFailure;
        }
    } else {
        // New entries are appended, so entries already in payload_files stay.
        controller.payload_files.insert(controller.payload_files.end(), files.begin(), files.end());
    }
    // Without copy_required the entries keep their "payload/" prefix and nothing is placed.
    if (!copy_required) return kRunSuccess;
    for (std::string& entry : controller.payload_files) {
        // For example, "payload/bin/tool" becomes "bin/tool", its path once the content is up in
        // the extraction folder.
        entry.erase(0, kPayloadPrefixLength);
        VK_LOG(DebugLog, "vector::{}", PackageText(entry));
    }
    if (tierf_or_higher) return copy_payload_contents(top.get(), controller.extraction_dir);
    return move_payload_contents(top.get(), controller.extraction_dir);
}

std::uint8_t move_payload_dir(SelfExtractableController& controller, bool copy_required) {
    // The generation only matters when the payload is placed.
    return move_payload_dir_for(controller, copy_required, copy_required && get_is_system_tierf_or_higher());
}

}  // namespace vk
