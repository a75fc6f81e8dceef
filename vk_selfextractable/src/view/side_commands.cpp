#include "view/side_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "controller/layout_steps.h"
#include "controller/tree_check.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "view/refusal_lines.h"
#include "view/target_kind.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/build_folder.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/end_signal.h"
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

// An extraction that failed leaves nothing in its target: what was published is taken back,
// the folder it was built in goes with everything in it, and so does a target the run made. A
// folder given empty keeps whatever its owner put there meanwhile. All of it happens through
// descriptors, so a folder or link put at a path meanwhile changes nothing.
void remove_extracted(HeldFolder& target, BuildFolder& build) {
    for (const std::string& name : build.take_back()) {
        VK_LOG(SupportLogMarked, "{} no longer stands in {} as it was extracted: it is left there", PackageText(name),
               PackageText(target.path()));
    }
    const TreeRemoval built = build.remove(target.path() + "/" + build.name());
    if (!built.removed()) VK_LOG(SupportLogMarked, "{}", PackageText(removal_failure_text(built)));
    if (!target.made()) return;
    const TreeRemoval removal = target.remove();
    if (!removal.removed()) VK_LOG(SupportLogMarked, "{}", PackageText(removal_failure_text(removal)));
}

constexpr OwnText kRemovedAgain = "What was extracted is removed again.";

// Prints a line that ends an extraction and writes it to the support log.
void report_extract_end(const ConsoleText& text) {
    print_line(text);
    VK_LOG(SupportLogMarked, "{}", text);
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
    if (error == ELOOP || error == ENOTDIR) {
        // Something that is no folder stands at the path or on its way: the administrator is
        // told what.
        if (const std::optional<ConsoleText> line = not_a_folder_line(path)) {
            VK_LOG(DebugLog, "{}", *line);
            print_line(*line);
            result = kRunInvalidCommandLine;
            return target;
        }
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
    report_extract_end(
        console_format("{} was replaced while the package was extracted into it: what was extracted is removed again.",
                       PackageText(target.path())));
    return false;
}

// The folder the package is built in, inside the target; invalid, with the administrator told
// why, when it cannot be made.
BuildFolder make_build_folder(const HeldFolder& target) {
    int error = 0;
    BuildFolder build = BuildFolder::make(target.fd(), error);
    if (!build.valid()) {
        report_extract_end(console_format(
            "The package cannot be extracted into {}: a folder of the run's own cannot be made in it: {}. Nothing "
            "was extracted.",
            PackageText(target.path()), SystemError{error}));
    }
    return build;
}

// Moves the finished entries into the target; when one cannot take its place there (its owner
// put something at its name meanwhile), the administrator is told which, and nothing stays.
// A signal that ends the run before the extraction is done: the administrator is told, and
// nothing stays.
bool ending_by_signal(const std::string& path) {
    if (end_signal() == 0) return false;
    report_extract_end(console_format(
        "The package cannot be extracted into {}: the run is ending by signal {}. What was extracted is removed "
        "again.",
        PackageText(path), end_signal()));
    return true;
}

bool published(BuildFolder& build, const std::string& path) {
    if (ending_by_signal(path)) return false;
    std::string failed;
    const int error = build.publish(failed);
    if (error == 0) return true;
    if (error == EEXIST) {
        report_extract_end(console_format(
            "The package cannot be extracted into {}: {} was put there while the package was extracted. What was "
            "extracted is removed again.",
            PackageText(path), PackageText(failed)));
    } else {
        report_extract_end(console_format(
            "The package cannot be extracted into {}: {} cannot be moved there: {}. What was extracted is removed "
            "again.",
            PackageText(path), PackageText(failed.empty() ? build.name() : failed), SystemError{error}));
    }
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
    // Everything up to the publish happens in a folder of the run's own: nothing is written,
    // raised, changed or checked where another user can change it.
    BuildFolder build = make_build_folder(target);
    if (!build.valid()) {
        remove_extracted(target, build);
        return kRunFailure;
    }
    ExtractFailure failure;
    ExtractError error = extract_package(build.fd(), path, &failure);
    if (error != ExtractError::Success) {
        log_extract_failure(error);
        report_extract_failure(failure);
        remove_extracted(target, build);
        return kRunFailure;
    }
    VK_LOG(DebugLog, "QBX extraction Successfull");
    if (!raise_folder_or_report(build.fd(), path, std::string(layout::kPlatformFolder), kRemovedAgain)) {
        remove_extracted(target, build);
        return kRunFailure;
    }
    if (!permit_or_report(build.fd(), path, kRemovedAgain)) {
        remove_extracted(target, build);
        return kRunFailure;
    }
    // A signal that came while the entries were moved in is the end of the run all the same.
    if (!unpacked_tree_is_safe(build.fd(), path, TreeCheckMoment::BeforeExtracted) || !published(build, path) ||
        !target_still_named(target) || ending_by_signal(path)) {
        remove_extracted(target, build);
        return kRunFailure;
    }
    const TreeRemoval emptied = build.remove(path + "/" + build.name());
    if (!emptied.removed()) VK_LOG(SupportLogMarked, "{}", PackageText(removal_failure_text(emptied)));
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
        VK_LOG(DebugLog, "Failed to list files : {}", PackageText(extract_error_name(listing.error)));
        print_line(listing.error == ExtractError::FailToOpenArchive ? archive_refusal_line(listing.fault, listing.layout)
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
