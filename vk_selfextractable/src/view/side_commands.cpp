#include "view/side_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "controller/tree_check.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "view/refusal_lines.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/folder_walk.h"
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

// A link counts as existing, also a dangling one named with a trailing "/".
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || is_symbolic_link(path);
}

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
// folder that was there is emptied again. `target` is the folder extracted into: whatever stands
// at the path now is only touched when it is still that folder, and what is in it is removed
// through its descriptor, so a folder or link put in its place meanwhile changes nothing.
void remove_extracted(const std::string& path, bool folder_existed, const struct stat& target) {
    const UniqueFd folder = open_folder_at(AT_FDCWD, path);
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0) {
        VK_LOG(SupportLogMarked, "Cannot open {} to remove what was extracted: {}", PackageText(path),
               errno_text(errno));
        return;
    }
    if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) {
        VK_LOG(SupportLogMarked, "{} is no longer the folder extracted into: nothing is removed", PackageText(path));
        return;
    }
    std::vector<std::string> names;
    if (const int error = list_folder(folder.get(), names); error != 0) {
        VK_LOG(SupportLogMarked, "Cannot list {} to remove what was extracted: {}", PackageText(path),
               errno_text(error));
        return;
    }
    bool emptied = true;
    for (const std::string& name : names) {
        const TreeRemoval removal = remove_folder_tree_at(folder.get(), name, join_folder_and_name(path, name));
        if (!removal.removed()) {
            emptied = false;
            VK_LOG(SupportLogMarked, "{}", removal_failure_text(removal));
        }
    }
    // The folder made for the extraction goes once empty; only an empty folder can go by its path.
    if (!folder_existed && emptied && ::rmdir(path.c_str()) != 0) {
        VK_LOG(SupportLogMarked, "Cannot remove {}: {}", PackageText(path), errno_text(errno));
    }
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
    const bool folder_existed = path_exists(path);
    if (folder_existed) {
        if (is_symbolic_link(path) || !is_directory_empty(path)) {
            VK_LOG(DebugLog, "Folder exists , retry with new folder name");
            print_line("Folder exists , retry with new folder name");
            return kRunInvalidCommandLine;
        }
        VK_LOG(DebugLog, "Empty folder present");
    }
    errno = 0;
    if (!create_secure_directory(path, kDirModeExtractTarget)) {
        const int error = errno;
        const ConsoleText text =
            error != 0 ? console_format(
                             "Cannot create the folder {} to extract into: {}. Choose a folder that can be "
                             "written.",
                             PackageText(path), SystemError{error})
                       : console_format(
                             "Cannot create the folder {} to extract into. Choose a folder that can be "
                             "written.",
                             PackageText(path));
        print_line(text);
        VK_LOG(SupportLogMarked, "RecursiveCreateDirectory Directory Failed");
        VK_LOG(SupportLogMarked, "Unable to create/access the extraction path directory");
        VK_LOG(DebugLog, "Unable to create/access the extraction path directory");
        VK_LOG(DebugLog, "RecursiveCreateDirectory Directory Failed");
        return kRunFailure;
    }
    // The folder extracted into, as it is now: what a failure removes must be found there still.
    struct stat target {};
    const bool target_known = ::lstat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    ExtractFailure failure;
    ExtractError error = extract_package(path, &failure);
    if (error != ExtractError::Success) {
        log_extract_failure(error);
        report_extract_failure(failure);
        if (target_known) remove_extracted(path, folder_existed, target);
        return kRunFailure;
    }
    VK_LOG(DebugLog, "QBX extraction Successfull");
    {
        const UniqueFd top = layout::open_top(path);
        correct_dir_structure(top.get(), path, std::string(layout::kPlatformFolder));
    }
    (void)add_execute_permission(path);
    if (!unpacked_tree_is_safe(path, TreeCheckMoment::BeforeExtracted)) {
        if (target_known) remove_extracted(path, folder_existed, target);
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
