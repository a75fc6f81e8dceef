// "--urb": rolls the device back to the firmware that the package's own rollback tool keeps.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "controller/cleanup.h"
#include "controller/package_load.h"
#include "controller/payload_placement.h"
#include "controller/pre_install.h"
#include "controller/tree_check.h"
#include "model/extract.h"
#include "model/extraction_folder.h"
#include "model/single_instance.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "view/refusal_lines.h"
#include "view/update_flows.h"
#include "view/update_steps.h"
#include "vk_action_invoker/pm_policy.h"
#include "vk_action_invoker/vk_installation_phases_handler.h"
#include "vk_cmd_handler/cmd_rollback.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/text.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kDebugMarkerName[] = "qbxdebuglog";
constexpr char kRollbackFolderName[] = "updaterollback";
constexpr std::uint8_t kRunRollbackPayloadMissing = 11;

struct BrandState {
    bool locked = false;
    bool default_branding = true;
};

// Nothing when an earlier holder of the record failed inside: the record is not used, and
// the rollback does not go on as if the BMC were unlocked with default branding.
std::optional<BrandState> read_brand_state() {
    init_pm_static_struct();
    PmStaticGuard guard = lock_pm_static_struct();
    if (guard.poisoned()) {
        VK_LOG(DebugLog, "Failed to lock PM_STATIC_STRUCT");
        return std::nullopt;
    }
    return BrandState{guard.info().is_locked, guard.info().branding_type == SEBrandingType::SEBTDefault};
}

// Chooses and creates the temporary folder (the working folder in a debug build); 0 when ready.
std::uint8_t pre_temp_folder_check(std::string& folder) {
    VK_LOG(DebugLog, "pre_temp_folder_check() - Begin");
    std::uint8_t status = kRunSuccess;
    if (is_release_build()) {
        VK_LOG(DebugLog, "pre_temp_folder_check() - In release mode");
        if (compuate_space_and_extract(folder) != kRunSuccess) {
            VK_LOG(DebugLog, "pre_temp_folder_check() - Failed to create temp directory {}", SystemError{errno});
            status = kRunFailure;
        } else {
            VK_LOG(DebugLog, "pre_temp_folder_check() - Temp location is: {}", PackageText(folder));
            VK_LOG(DebugLog, "{}", PackageText(folder));
            VK_LOG(SupportLogMarked, "{}", PackageText(folder));
        }
    } else {
        VK_LOG(DebugLog, "pre_temp_folder_check() - In debug mode, skipping the space check");
        folder = current_dir_text();
        VK_LOG(DebugLog, "pre_temp_folder_check() - Extraction path is: {}", PackageText(folder));
        if (!hold_working_folder(folder)) status = kRunFailure;
    }
    VK_LOG(DebugLog, "pre_temp_folder_check() - End with status: {}", status);
    return status;
}

// Runs the package's rollback program from the prepared folder: 0, 11 or 12.
std::uint8_t factory_update_rollback(const SelfExtractableController& controller) {
    const std::string& folder = controller.extraction_dir;
    const UniqueFd marker = create_file_in_folder(controller.extraction_fd, kDebugMarkerName);
    VK_LOG(DebugLog, "factory_update_rollback() - System type is linux. Correcting the Dir structure");
    // The rollback folder is moved up only where it stands after the platform folder's move.
    const bool laid_out =
        flatten_and_permit(controller, "l64", "factory_update_rollback()") &&
        (path_not_exists(join_folder_and_name(folder, kRollbackFolderName)) ||
         flatten_and_permit(controller, kRollbackFolderName, "factory_update_rollback()"));
    std::uint8_t result = kRunSuccess;
    if (!laid_out || !unpacked_package_may_run(controller.extraction_fd, folder)) {
        result = kRunFailure;
    } else if (write_rollback_list(folder, controller.payload_files) != 0) {
        VK_LOG(DebugLog, "UpdRollBack through framework: Payload File Not Found");
        result = kRunRollbackPayloadMissing;
    } else {
        record_run_deadline(kFrameworkRollbackTimeoutSeconds);
        if (run_framework_rollback(folder) != 0) {
            result = kRunFrameworkRollbackFailed;
            set_framework_rollback_ok(false);
        }
    }
    delete_file_in_folder(controller.extraction_fd, folder, kDebugMarkerName, marker);
    return result;
}

// Steps after the extraction; a refusal by the BMC returns without the clean-up call.
std::uint8_t roll_back(SelfExtractableController& controller, bool& cleanup) {
    VK_LOG(PackageAndDebug, "Validating PM data");
    const std::optional<BrandState> brand = read_brand_state();
    if (!brand) return kRunFailure;
    if (!brand->default_branding) {
        VK_LOG(DebugLog, "handle_upd_rollback_cmd() - check for IDM update permissions");
        const std::uint8_t permission = validate_pm_data();
        if (permission == kPmRefused) {
            VK_LOG(DebugLog, "handle_upd_rollback_cmd() - validate pm data failed!!!");
            VK_LOG(DebugLog, "handle_upd_rollback_cmd() - End");
            cleanup = false;
            return kRunFailure;
        }
        // A Havrik whose permissions are unknown does not get its firmware rolled back.
        if (pm_result_is_havrik_not_ready(permission)) {
            VK_LOG(DebugLog, "handle_upd_rollback_cmd() - Havrik not ready");
            print_line(console_format("\n{}", OwnText(kHavrikNotReadyMessage)));
            return kRunFailure;
        }
    }
    const std::uint8_t placed = move_payload_dir(controller, !get_is_system_tierf_or_higher());
    VK_LOG(DebugLog, "Doing Rollback using Pruv API");
    if (placed != 0) return kRunFailure;
    return factory_update_rollback(controller);
}

std::uint8_t handle_upd_rollback_cmd() {
    SelfExtractableController controller = parse_package_xml();
    VK_LOG(DebugLog, "Entering UpdateRollback");
    if (!controller.package_xml.fmp_wrapper.update_rollback) {
        VK_LOG(PackageAndDebug, "Rollback is not supported for this device");
        return kRunSuccess;
    }
    VK_LOG(PackageAndDebug, "Rollback is supported for this device and /urb option is provided.");
    // A firmware rollback is a firmware change: a locked-down BMC refuses it like an update.
    const std::optional<BrandState> brand = read_brand_state();
    if (!brand) return kRunFailure;
    if (brand->locked) {
        report_lockdown();
        return kRunQualificationError;
    }
    std::uint8_t result = kRunFailure;
    bool cleanup = true;
    std::string folder;
    if (pre_temp_folder_check(folder) == kRunSuccess) {
        controller.extraction_dir = folder;
        controller.extraction_fd = run_folder().fd();
        set_temp_dir(folder);
        // Nothing is prepared or started from a folder that did not receive the whole package.
        const bool extracted =
            !is_release_build() || !extract(controller.extraction_fd, folder, &controller.extraction_failure);
        if (!extracted) report_extract_failure(controller.extraction_failure);
        if (extracted) {
            if (::fchdir(controller.extraction_fd) != 0) VK_LOG(DebugLog, "Failed to set current dir");
            result = roll_back(controller, cleanup);
        }
    }
    if (!cleanup) return result;
    VK_LOG(DebugLog, "Leaving UpdateRollback");
    return cleanup_n_exit(controller, result);
}

}  // namespace

std::uint8_t run_update_rollback(const CliOptions&) {
    const std::uint8_t result = handle_upd_rollback_cmd();
    VK_LOG(DebugLog, "handle_cmd_args() - get_is_update_rollback code: {}", result);
    return result;
}

}  // namespace vk
