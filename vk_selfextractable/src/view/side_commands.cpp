#include "view/side_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "controller/tree_check.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "view/refusal_lines.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/held_folder.h"
#include "vk_common_utility/package_layout.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/remove_tree.h"
#include "vk_common_utility/result_codes.h"
#include "vk_common_utility/text.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {
namespace {

void log_extract_failure(ExtractError error) {
    switch (error) {
        case ExtractError::EexcPathFailed: VK_LOG(DebugLog, "Failed to get the Executable Path"); break;
        case ExtractError::FailToOpenFile: VK_LOG(DebugLog, "Failed to Open the QBX File"); break;
        case ExtractError::FailToOpenArchive: VK_LOG(DebugLog, "Failed to Open the Archived File"); break;
        case ExtractError::NotADirectory: VK_LOG(DebugLog, "Destination is not a Directory"); break;
        case ExtractError::FailToExtract: VK_LOG(DebugLog, "Failed to Extract the QBX"); break;
        case ExtractError::FileNotFOund: VK_LOG(DebugLog, "File not found inside the QBX"); break;
        case ExtractError::Success: break;
    }
    VK_LOG(DebugLog, "QBX extraction Failed");
    VK_LOG(SupportLogMarked, "Extraction Failed");
}

// An extraction that failed leaves nothing in its target: a folder made for it goes, an empty
// folder that was there is emptied again. Both happen through the folder's descriptor, so a
// folder or link put at its path meanwhile changes nothing.
void remove_extracted(HeldFolder& target) {
    const bool made = target.made();
    const TreeRemoval removal = made ? target.remove() : target.empty();
    if (!removal.removed()) VK_LOG(SupportLogMarked, "{}", removal_failure_text(removal));
}

// The target of --extract, made or found empty and held from then on; invalid (with the
// console line given) when it cannot be used.
HeldFolder hold_target(const std::string& path, std::uint8_t& result) {
    int error = 0;
    std::string reason;
    HeldFolder target =
        HeldFolder::make_or_take_empty(path, secure_directory_mode(kDirModeExtractTarget), error, &reason);
    if (target.valid()) {
        if (!target.made()) VK_LOG(DebugLog, "Empty folder present");
        return target;
    }
    if (error == ENOTEMPTY || error == ELOOP || error == ENOTDIR || error == EEXIST) {
        VK_LOG(DebugLog, "Folder exists , retry with new folder name");
        print_line("Folder exists , retry with new folder name");
        result = kRunInvalidCommandLine;
        return target;
    }
    if (error == EACCES && !reason.empty()) {
        // A link or a place on the way that a user other than root decided.
        const ConsoleText text = console_format("The package is not extracted into {}: {}", PackageText(path),
                                                PackageText(reason));
        print_line(text);
        VK_LOG(SupportLogMarked, "{}", text);
        result = kRunFailure;
        return target;
    }
    print_line(console_format("Cannot create the folder {} to extract into: {}. Choose a folder that can be written.",
                              PackageText(path), SystemError{error}));
    VK_LOG(SupportLogMarked, "RecursiveCreateDirectory Directory Failed");
    VK_LOG(SupportLogMarked, "Unable to create/access the extraction path directory");
    VK_LOG(DebugLog, "Unable to create/access the extraction path directory");
    VK_LOG(DebugLog, "RecursiveCreateDirectory Directory Failed");
    result = kRunFailure;
    return target;
}

// Whether the path given to --extract still leads to the folder extracted into; when it does
// not, the administrator is told so and the run fails.
bool target_still_named(const HeldFolder& target) {
    if (target.still_named()) return true;
    const ConsoleText text = console_format(
        "{} was replaced while the package was extracted into it: what was extracted is removed again.",
        PackageText(target.path()));
    print_line(text);
    VK_LOG(SupportLogMarked, "{}", text);
    return false;
}

// Raises the platform folder's entries into the target; when one cannot take its place there (a
// user who owns the target put something at its name), the administrator is told which and why.
bool platform_folder_raised(const HeldFolder& target) {
    const std::string platform(layout::kPlatformFolder);
    const std::optional<layout::EntryMove> failed = correct_dir_structure(target.fd(), target.path(), platform);
    if (!failed) return true;
    const ConsoleText text = console_format(
        "The package cannot be extracted into {}: {} of {} cannot take its place: {}. What was extracted is removed "
        "again.",
        PackageText(target.path()), PackageText(failed->name), PackageText(platform),
        PackageText(move_failure_text(target.path() + "/" + platform, *failed)));
    print_line(text);
    VK_LOG(SupportLogMarked, "{}", text);
    return false;
}

std::uint8_t extract_into(const std::string& path) {
    if (path.empty()) {
        const ConsoleText text = console_format("{} Error: Please provide a directory name for extraction.",
                                                PackageText(current_exe_name()));
        print_line(text);
        VK_LOG(DebugLog, "{}", text);
        VK_LOG(SupportLogMarked, "{}", text);
        return kRunInvalidCommandLine;
    }
    std::uint8_t result = kRunSuccess;
    HeldFolder target = hold_target(path, result);
    if (!target.valid()) return result;
    ExtractFailure failure;
    ExtractError error = extract_package(target.fd(), path, &failure);
    if (error != ExtractError::Success) {
        log_extract_failure(error);
        report_extract_failure(failure);
        remove_extracted(target);
        return kRunFailure;
    }
    VK_LOG(DebugLog, "QBX extraction Successfull");
    if (!target_still_named(target)) {
        remove_extracted(target);
        return kRunFailure;
    }
    if (!platform_folder_raised(target)) {
        remove_extracted(target);
        return kRunFailure;
    }
    (void)add_execute_permission(target.fd(), path);
    if (!unpacked_tree_is_safe(target.fd(), path, TreeCheckMoment::BeforeExtracted) || !target_still_named(target)) {
        remove_extracted(target);
        return kRunFailure;
    }
    print_line(console_format("Successfully extracted to {}", PackageText(path)));
    return kRunSuccess;
}

}  // namespace

std::uint8_t handle_list_cmd(const CliOptions& options) {
    PackageListing listing = list_package_files();
    std::uint8_t result = kRunSuccess;
    if (listing.refused.fault != EntryFault::None) {
        VK_LOG(DebugLog, "Failed to get list of files in executable!");
        report_refusal(extract_failure_line(listing.refused));
        result = kRunFailure;
    } else if (listing.entry_failed) {
        VK_LOG(DebugLog, "Failed to get list of files in executable!");
        print_line(console_format("The package cannot be listed: {}", PackageText(listing.entry_error)));
        result = kRunFailure;
    } else if (listing.error != ExtractError::Success) {
        VK_LOG(DebugLog, "Failed to list files : {}", extract_error_name(listing.error));
        print_line(listing.error == ExtractError::FailToOpenArchive ? damaged_package_line(listing.fault)
                                                                    : ConsoleText(kOwnFileUnreadable));
        result = kRunFailure;
    } else if (options.quiet) {
        for (const std::string& name : listing.names) VK_LOG(DebugLog, "{}", PackageText(name));
    } else if (!listing.names.empty()) {
        // One write for the whole listing: a write per name costs more than the listing itself.
        ConsoleText lines;
        for (const std::string& name : listing.names) {
            if (!lines.empty()) lines += "\n";
            lines += PackageText(name);
        }
        print_line(lines);
    }
    VK_LOG(AllLogs, "{}", get_package_version_text());
    VK_LOG(DebugLog, "handle_cmd_args() - handle_list_cmd return code: {}", result);
    return result;
}

std::uint8_t handle_extract_cmd(const CliOptions& options) {
    std::uint8_t result = extract_into(options.extract_path);
    VK_LOG(DebugLog, "handle_cmd_args() - get_is_extract_path_set return code: {}", result);
    return result;
}

std::uint8_t handle_framework_version_cmd() {
    const ConsoleText text = get_package_version_text();
    print_line(text);
    VK_LOG(AllLogs, "{}", text);
    VK_LOG(DebugLog, "handle_cmd_args() - get_is_framework_version return code: {}", 0);
    return kRunSuccess;
}

std::uint8_t handle_installer_version_cmd(const CliOptions& options) {
    constexpr OwnText text = "QBX Installer version : Not Available";
    VK_LOG(DebugLog, "Installer version will not be available for other than windows");
    if (options.quiet) {
        VK_LOG(DebugLog, "{}", text);
        VK_LOG(SupportLogMarked, "Installer Version {}", text);
    } else {
        print_line(text);
        VK_LOG(SupportLogMarked, "Version Info {}", text);
    }
    VK_LOG(DebugLog, "handle_cmd_args() - get_is_framework_version return code: {}", 0);
    return kRunSuccess;
}

}  // namespace vk
