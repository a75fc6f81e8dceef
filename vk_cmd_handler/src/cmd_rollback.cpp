#include "vk_cmd_handler/cmd_rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "rollback_runner.h"
#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_common_utility/created_file.h"
#include "vk_common_utility/folder_trail.h"
#include "vk_common_utility/result_codes.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// How long the package's rollback program may run before it is killed.
constexpr std::uint64_t kFrameworkRollbackTimeoutSeconds = 60000;

namespace fs = std::filesystem;

}  // namespace

namespace {

bool copy_tree(const std::string& source, const std::string& destination, FolderTrail& trail) {
    struct stat folder {};
    if (!FolderTrail::examine(source, folder) || !S_ISDIR(folder.st_mode)) return false;
    FolderTrail::Step step(trail, folder);
    std::error_code ec;
    if (!fs::exists(destination, ec) && !fs::create_directory(destination, ec)) return true;
    fs::directory_iterator it(source, ec);
    if (ec) return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path target = fs::path(destination) / it->path().filename();
        const fs::file_status status = it->status(ec);
        if (ec) {
            VK_LOG(DebugLog, "copy_dir - file format issue");
            return true;
        }
        if (fs::is_directory(status)) {
            struct stat entry {};
            if (FolderTrail::examine(it->path().string(), entry) && trail.on_path(entry)) {
                VK_LOG(DebugLog, "copy_dir() - Skipped {}: it leads to a folder already on the path",
                       it->path().string());
                continue;
            }
            if (copy_tree(it->path().string(), target.string(), trail)) return true;
            continue;
        }
        if (!fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec) || ec) {
            VK_LOG(DebugLog, "copy_dir() - Copy file from {} to {} failed.", it->path().string(), target.string());
            return true;
        }
    }
    // increment() ends the loop with ec set when the next entry cannot be read.
    if (ec) {
        VK_LOG(DebugLog, "copy_dir - failed");
        return true;
    }
    return false;
}

}  // namespace

bool copy_dir(const std::string& source, const std::string& destination) {
    FolderTrail trail;
    return copy_tree(source, destination, trail);
}

std::uint8_t write_rollback_list(const std::string& folder, const std::vector<std::string>& entries) {
    if (entries.empty()) return 1;
    const std::string path = (fs::path(folder) / kRollbackListFileName).string();
    // Only a regular file, never through a link nor a FIFO left under the list's name.
    const UniqueFd file = open_creating(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kDocumentFileMode);
    if (!file.valid()) {
        VK_LOG(DebugLog, "Error creating file {}: {}", kRollbackListFileName, errno_text(errno));
        return 1;
    }
    // One write per entry, so that a failing write shows at the entry it belongs to.
    for (const std::string& entry : entries) {
        const std::string line = "./" + entry + "\n";
        if (!write_all(file.get(), line)) {
            VK_LOG(DebugLog, "Error writing to {} file: {}", kRollbackListFileName, errno_text(errno));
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
