#include "vk_cmd_handler/cmd_rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "rollback_runner.h"
#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

// The folder tree copy from `source` into `destination`, both held; the texts name them in the
// log line of a failure.
bool copy_held_tree(int source, int destination, const std::string& source_text, const std::string& destination_text,
                    std::string* reason = nullptr) {
    std::string failed_at;
    int error = 0;
    if (layout::copy_tree(source, destination, failed_at, error)) return false;
    if (reason != nullptr) *reason = fmt::format("{}: {}", PackageText(source_text + "/" + failed_at), errno_text(error));
    VK_LOG(DebugLog, "copy_dir() - Copy file from {} to {} failed.", PackageText(source_text + "/" + failed_at),
           PackageText(destination_text + "/" + failed_at));
    VK_LOG(DebugLog, "copy_dir() - {}", SystemError{error});
    return true;
}

}  // namespace

bool copy_dir(int top, const std::string& folder, const std::string& top_text, std::string* reason) {
    const UniqueFd from = open_folder_at(top, folder);
    if (!from.valid()) {
        int error = errno;
        struct stat st {};
        if (::fstatat(top, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            if (error == ENOENT) return false;  // nothing to copy
        } else if (!S_ISDIR(st.st_mode)) {
            return false;  // a file or a link is no folder to copy
        }
        const std::string source = top_text + "/" + folder;
        if (reason != nullptr) *reason = fmt::format("{}: {}", PackageText(source), errno_text(error));
        VK_LOG(DebugLog, "copy_dir() - {}: {}", PackageText(source), SystemError{error});
        return true;
    }
    return copy_held_tree(from.get(), top, top_text + "/" + folder, top_text, reason);
}

std::uint8_t write_rollback_list(const std::string& folder, const std::vector<std::string>& entries) {
    if (entries.empty()) return 1;
    const std::string path = (fs::path(folder) / kRollbackListFileName).string();
    // Only a regular file, never through a link nor a FIFO left under the list's name.
    const UniqueFd file = open_creating(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kDocumentFileMode);
    if (!file.valid()) {
        VK_LOG(DebugLog, "Error creating file {}: {}", OwnText(kRollbackListFileName), SystemError{errno});
        return 1;
    }
    // One write per entry, so that a failing write shows at the entry it belongs to.
    for (const std::string& entry : entries) {
        const std::string line = "./" + entry + "\n";
        if (!write_all(file.get(), line)) {
            VK_LOG(DebugLog, "Error writing to {} file: {}", OwnText(kRollbackListFileName), SystemError{errno});
        }
    }
    return 0;
}

std::uint8_t run_framework_rollback_within(const std::string& folder, std::uint64_t timeout_seconds) {
    const CommandOutput output = execute_command(kRollbackProgramName, folder, timeout_seconds);
    if (output.outcome != kCmdOutcomeRan) {
        VK_LOG(DebugLog, "UpdRollBack through framework: Command Failed. Return Code:  {}", output.outcome);
        return kRunFrameworkRollbackFailed;
    }
    if (WIFEXITED(output.status)) {
        if (WEXITSTATUS(output.status) == 0) {
            VK_LOG(DebugLog, "UpdRollBack through framework: Sucessful with exit code: {}", 0);
            return kRunSuccess;
        }
        VK_LOG(DebugLog, "UpdRollBack through framework: Command Failed with exit Code:  {}",
               kRunFrameworkRollbackFailed);
        return kRunFrameworkRollbackFailed;
    }
    // Ended by a signal the runner did not send, or no status collected (reads as signal 1):
    // the rollback did not complete.
    VK_LOG(DebugLog, "UpdRollBack through framework: Command Failed, ended by signal: {}", WTERMSIG(output.status));
    return kRunFrameworkRollbackFailed;
}

std::uint8_t run_framework_rollback(const std::string& folder) {
    return run_framework_rollback_within(folder, kFrameworkRollbackTimeoutSeconds);
}

}  // namespace vk
