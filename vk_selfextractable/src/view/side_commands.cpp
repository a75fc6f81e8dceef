#include "view/side_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "controller/layout_steps.h"
#include "controller/tree_check.h"
#include "model/space_check.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "view/extract_checks.h"
#include "view/refusal_lines.h"
#include "view/target_kind.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/files/build_folder.h"
#include "vk_common_utility/files/folder_modes.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/held_folder.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/rename.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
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

// What an extraction that failed could not take away from its target.
struct LeftInTarget {
    // Entries that were moved in and then moved away from their places by the target's owner.
    std::vector<std::string> moved_away;
    // Why the folder the package was built in stays, when it does.
    std::string build_folder;
};

// An extraction that failed leaves nothing in its target: what was published is taken back,
// the folder it was built in goes with everything in it, and so does a target the run made. A
// folder given empty keeps whatever its owner put there meanwhile. All of it happens through
// descriptors, so a folder or link put at a path meanwhile changes nothing. What could not be
// taken away is answered.
LeftInTarget remove_extracted(HeldFolder& target, BuildFolder& build) {
    LeftInTarget left;
    left.moved_away = build.take_back();
    const TreeRemoval built = build.remove(target.path() + "/" + build.name());
    if (!built.removed()) {
        left.build_folder = removal_failure_text(built);
        VK_LOG(SupportLogMarked, "{}", PackageText(left.build_folder));
    }
    if (target.made()) {
        const TreeRemoval removal = target.remove();
        if (!removal.removed()) VK_LOG(SupportLogMarked, "{}", PackageText(removal_failure_text(removal)));
    }
    return left;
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
    // No link stands at the path or on its way, yet the path leads through too many of them.
    const bool too_many_links = error == ELOOP && !reason.empty();
    if (error == ENOTEMPTY || (error == ELOOP && !too_many_links) || error == ENOTDIR || error == EEXIST) {
        VK_LOG(DebugLog, "Folder exists , retry with new folder name");
        print_line("Folder exists , retry with new folder name");
        result = kRunInvalidCommandLine;
        return target;
    }
    if ((error == EACCES && !reason.empty()) || too_many_links) {
        // A link or a place on the way that a user other than root decided, or too many links.
        const ConsoleText text =
            console_format("The package is not extracted into {}: {}", PackageText(path), PackageText(reason));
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

// Ends an extraction that failed once its entries may have been moved into the target: what
// was moved in is taken back and the rest removed, and then the administrator is told why, and
// what is left where, once.
void end_failed_extraction(HeldFolder& target, BuildFolder& build, const LateFailure& failure) {
    const LeftInTarget left = remove_extracted(target, build);
    ConsoleText line = failure.why;
    line += failure.colon ? OwnText(": what was extracted is removed again")
                          : OwnText(". What was extracted is removed again");
    if (!left.moved_away.empty()) {
        ConsoleText names;
        for (const std::string& name : left.moved_away) {
            if (!names.empty()) names += ", ";
            names += PackageText(name);
        }
        line += console_format(
            ", except what was moved away from its place in {} meanwhile, which is left where it was moved: {}",
            PackageText(target.path()), names);
    }
    line += ".";
    if (!left.build_folder.empty()) {
        line += console_format(" The folder the package was built in stays: {}.", PackageText(left.build_folder));
    }
    report_extract_end(line);
}

// Moves the finished entries into the target; the reason when one cannot take its place there
// (its owner put something at its name meanwhile).
std::optional<LateFailure> publish_failure(BuildFolder& build, const std::string& path) {
    std::string failed;
    const int error = build.publish(failed);
    if (error == 0) return std::nullopt;
    if (error == EEXIST) {
        return LateFailure{
            console_format("The package cannot be extracted into {}: {} was put there while the package was extracted",
                           PackageText(path), PackageText(failed))};
    }
    return LateFailure{console_format("The package cannot be extracted into {}: {} cannot be moved there: {}",
                                      PackageText(path), PackageText(failed.empty() ? build.name() : failed),
                                      PackageText(rename_failure_text(error)))};
}

// The free space of the target's file system, measured on the folder held; false, with the
// administrator told, when the package does not fit or it cannot be measured.
bool target_has_space(const HeldFolder& target) {
    SpaceCheckResult space = kept_package_size() ? *kept_package_size() : measure_package_size();
    VK_LOG(DebugLog, "check_space_compatibility() - Free space measured on {}", PackageText(target.path()));
    check_free_space(target.fd(), space);
    if (space.outcome == SpaceCheck::Passed) return true;
    if (space.outcome == SpaceCheck::NotEnoughSpace) {
        set_internal_code(kRunNotEnoughSpace);
        report_extract_end(console_format(
            "Not enough space available in the file system of {}: {} MB are free, and the package needs more than "
            "{} MB. Nothing was extracted.",
            PackageText(target.path()), space.free_mb.value_or(0), space.size_mb.value_or(0) + kSpaceMarginMb));
        VK_LOG(DebugLog, "main() - Insufficent space");
    } else {
        report_extract_end(ConsoleText(kFreeSpaceUnknown));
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
    BuildFolder build;
    if (!target_has_space(target)) {
        remove_extracted(target, build);
        return kRunFailure;
    }
    // Everything up to the publish happens in a folder of the run's own: nothing is written,
    // raised, changed or checked where another user can change it.
    build = make_build_folder(target);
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
    if (!raise_folder_or_report(build.fd(), path, std::string(layout::kPlatformFolder), kRemovedAgain) ||
        !permit_or_report(build.fd(), path, kRemovedAgain) ||
        !unpacked_tree_is_safe(build.fd(), path, TreeCheckMoment::BeforeExtracted)) {
        remove_extracted(target, build);
        return kRunFailure;
    }
    // From here on entries may stand in the target: a failure says what it could not take back.
    std::optional<LateFailure> late = ending_by_signal(path);
    if (!late) late = publish_failure(build, path);
    if (!late) late = last_check_failure(target, path);
    if (late) {
        end_failed_extraction(target, build, *late);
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
