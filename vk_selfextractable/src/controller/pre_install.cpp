/*
 * Prepares the unpacked update tree before the first plug-in runs. In release builds,
 * pre_install_check finds space for the extraction folder, extracts the package into it through
 * its descriptor and enters it. It then moves the "l64" folder's content up, adds execute bits and
 * checks the tree. In other builds it holds the current folder and only runs the layout steps.
 * Results go into the controller record: path, descriptor, failure details, prepared and
 * refusal_reported. The header lines are written on every call that does not return early, whether
 * or not preparation succeeded.
 */
#include "controller/pre_install.h"

#include <pwd.h>
#include <unistd.h>

#include "controller/layout_steps.h"
#include "controller/tree_check.h"
#include "model/extract.h"
#include "model/extraction_folder.h"
#include "utility/utility.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {
namespace {

// getpwuid_r fails with a non-zero result when the 4096-byte buffer is too small, and leaves
// `found` null when the user has no entry; both give "Unknown".
std::string effective_user_name() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
        return "Unknown";
    }
    return found->pw_name;
}

std::string quoted_run_context() {
    return fmt::format("/packagename=\"{}\" /supportlog_dir=\"{}\" /currentpath=\"{}\"", get_exe_name(),
                       get_support_dir(), get_current_dir());
}

bool prepare_extracted_folder(const SelfExtractableController& controller) {
    VK_LOG(DebugLog, "pre_install_check() - System type is linux. Correcting the Dir structure");
    return flatten_and_permit(controller, "l64", "pre_install_check()");
}

// Makes the held extraction folder the working folder, through its descriptor.
void enter_extraction_folder(const SelfExtractableController& controller) {
    // A failed fchdir is only logged, and preparation goes on.
    if (::fchdir(controller.extraction_fd) != 0) {
        VK_LOG(DebugLog, "pre_install_check() - Failed to enter {}: {}", PackageText(controller.extraction_dir), SystemError{errno});
    }
}

void write_header_lines(const SelfExtractableController& controller) {
    VK_LOG(PackageAndSupportMarked, "Release ID: {}", PackageText(controller.package_xml.release_id));
    VK_LOG(SupportLogMarked, "Release ID: {}", get_package_version_text());
    VK_LOG(PackageLog, "{}", get_package_version_text());
    VK_LOG(SupportLog, "Command Line: {}", PackageText(quoted_run_context()));
    VK_LOG(PackageAndSupportMarked, "User: {}", PackageText(effective_user_name()));
    VK_LOG(SupportLogMarked, "Package Source : {}", PackageText(controller.extraction_dir));
    VK_LOG(DebugLog, "pre_install_check() - End");
}

}  // namespace

// The steps stop at the first failure, so the execute bits are not added when the folder cannot be
// moved up. `function` prefixes the log lines.
bool flatten_and_permit(const SelfExtractableController& controller, const std::string& subfolder,
                        std::string_view function) {
    constexpr OwnText kNothingRun = "Nothing was run.";
    if (!raise_folder_or_report(controller.extraction_fd, controller.extraction_dir, subfolder, kNothingRun)) {
        return false;
    }
    if (!permit_or_report(controller.extraction_fd, controller.extraction_dir, kNothingRun)) {
        VK_LOG(DebugLog, "{} - Failed to add the execution permission", PackageText(function));
        return false;
    }
    VK_LOG(DebugLog, "{} - Execution permission successfully added.", PackageText(function));
    return true;
}

bool hold_working_folder(const std::string& folder) {
    // `error` is set by HeldFolder::take; the result is true only when it stayed 0.
    int error = 0;
    hold_run_folder(HeldFolder::take(folder, error));
    if (error != 0) VK_LOG(DebugLog, "Cannot open the working folder {}: {}", PackageText(folder), SystemError{error});
    return error == 0;
}

bool extract(int folder, const std::string& folder_text, ExtractFailure* failure) {
    VK_LOG(DebugLog, "extract() - Begin");
    // The result is inverted: true means the extraction failed.
    bool failed = extract_package(folder, folder_text, failure) != ExtractError::Success;
    if (failed) {
        VK_LOG(DebugLog, "extract() - Failed to extract the QBX");
        VK_LOG(SupportLogMarked, "Failed to extract the QBX");
    } else {
        VK_LOG(DebugLog, "extract() - QBX Extracted Successfully");
        VK_LOG(SupportLogMarked, "Extraction success.");
    }
    VK_LOG(DebugLog, "extract() - End");
    return failed;
}

std::uint8_t pre_install_check(SelfExtractableController& controller) {
    // A second call on a prepared controller returns success at once and writes no header lines.
    if (controller.prepared) return kRunSuccess;
    VK_LOG(DebugLog, "pre_install_check() - Begin");
    std::uint8_t result = kRunSuccess;
    if (is_release_build()) {
        VK_LOG(DebugLog, "pre_install_check() - In release mode");
        std::string folder;
        // On failure, `folder` names the folder that could not be made; it is kept together with
        // the error and the reason filled by this call.
        result = compuate_space_and_extract(folder, &controller.folder_error, &controller.folder_reason);
        if (result != kRunSuccess) controller.folder_not_created = folder;
        if (result == kRunSuccess) {
            controller.extraction_dir = folder;
            // The descriptor is the one of the held run folder, not opened here.
            controller.extraction_fd = run_folder().fd();
            set_temp_dir(folder);
            VK_LOG(DebugLog, "pre_install_check() - Temp location is: {}", PackageText(folder));
            VK_LOG(DebugLog, "{}", PackageText(folder));
            // Extraction runs through the folder's descriptor; `folder` is its text for messages.
            if (extract(controller.extraction_fd, folder, &controller.extraction_failure)) {
                VK_LOG(DebugLog, "pre_install_check() - Extraction failed, reading from current directory");
                result = kRunFailure;
            } else {
                enter_extraction_folder(controller);
                VK_LOG(DebugLog, "pre_install_check() - QBX extraction success");
                VK_LOG(AllLogs, "Extraction Success");
                VK_LOG(SupportLog, "Invoking {}{}", PackageText(folder), PackageText(quoted_run_context()));
                // The first plug-in runs from this tree next.
                controller.prepared =
                    prepare_extracted_folder(controller) &&
                    unpacked_tree_is_safe(controller.extraction_fd, folder, TreeCheckMoment::BeforeRunning);
                // A failure of either step marks the refusal as reported, so later code does not
                // tell it again.
                controller.refusal_reported = !controller.prepared;
                if (!controller.prepared) result = kRunFailure;
            }
        }
    } else {
        VK_LOG(DebugLog, "pre_install_check() - In debug mode, skipping the space check and QBX extraction");
        // Prepared is set up front and undone only when the layout steps fail.
        controller.prepared = true;
        controller.extraction_dir = current_dir_text();
        VK_LOG(DebugLog, "pre_install_check() - Extraction path is: {}", PackageText(controller.extraction_dir));
        // When the folder cannot be held, the descriptor stays -1, the layout steps are skipped
        // and the result stays success.
        if (hold_working_folder(controller.extraction_dir)) {
            controller.extraction_fd = run_folder().fd();
            enter_extraction_folder(controller);
            if (!prepare_extracted_folder(controller)) {
                controller.prepared = false;
                controller.refusal_reported = true;
                result = kRunFailure;
            }
        }
        VK_LOG(DebugLog, "pre_install_check() - validate pm data");
    }
    // These lines are written after a failed extraction or preparation too.
    write_header_lines(controller);
    return result;
}

}  // namespace vk
