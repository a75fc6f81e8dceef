/*
 * Ends a run and decides its final exit code. In release builds, only the three reboot-related
 * codes trigger clean-up: the run leaves its folder, removes it, and for kRunRebooting also starts
 * a reboot. Leaving comes first so the folder is no longer the working folder when it is removed.
 * A reboot that is skipped because the run is ending by a signal, or that cannot be started, turns
 * the code into kRunFailure. After clean-up the controller's path and descriptor are reset, so
 * later code does not use the removed folder. Debug builds and other codes come back unchanged.
 */
#include "controller/cleanup.h"

#include <spawn.h>
#include <unistd.h>

#include "model/extraction_folder.h"
#include "utility/utility.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/start_folder.h"
#include "vk_common_utility/process/program_search.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

// Declared here so posix_spawn can hand the child this process's current environment.
extern char** environ;

namespace vk {
namespace {

// Starts "systemctl reboot" without waiting for it; false when it cannot be started.
bool shutdown() {
    VK_LOG(DebugLog, "cleanup_n_exit_utility() - EXIT_REBOOT is required");
    VK_LOG(DebugLog, "shutdown() - Begin");
    VK_LOG(DebugLog, "shutdown() - Reboot initiated");
    // posix_spawn takes an array of non-const char pointers, so the strings are writable arrays
    // rather than literals.
    char program[] = "systemctl";
    char argument[] = "reboot";
    char* argv[] = {program, argument, nullptr};
    pid_t pid = 0;
    // posix_spawn does no PATH search of its own, so the full path is looked up first.
    const std::string path = find_program(program);
    // The child is not waited for, so the reboot goes on while this process returns its code. The
    // error is the function's return value, not errno.
    int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    bool started = error == 0;
    if (started) {
        VK_LOG(DebugLog, "shutdown() - Reboot command issued");
    } else {
        VK_LOG(DebugLog, "Restart Failed, error : {}", SystemError{error});
    }
    VK_LOG(DebugLog, "shutdown() - End");
    return started;
}

}  // namespace

void leave_run_folder() {
    // A failure is only logged; the folder removal that follows is still attempted.
    if (const int error = enter_root_folder(); error != 0) {
        VK_LOG(DebugLog, "Failed to leave the temp folder: {}", SystemError{error});
    }
}

void delete_tmp_folder() {
    VK_LOG(DebugLog, "delete_tmp_folder() - Begin");
    const TreeRemoval removal = remove_run_folder();
    if (removal.removed()) {
        VK_LOG(DebugLog, "delete_tmp_folder() - Deleting the temp path is successful");
    } else {
        VK_LOG(DebugLog, "delete_tmp_folder() - Failed to delete temp folder. Error type is: {}",
               PackageText(removal_failure_text(removal)));
    }
    VK_LOG(DebugLog, "delete_tmp_folder() - End");
}

std::uint8_t cleanup_n_exit(SelfExtractableController& controller, std::uint8_t code) {
    VK_LOG(DebugLog, "cleanup_n_exit() - Begin");
    if (!is_release_build()) {
        VK_LOG(DebugLog, "cleanup_n_exit() - In debug mode, nothing to clean");
    } else {
        VK_LOG(DebugLog, "cleanup_n_exit() - In release mode");
        // Other codes are returned as they are, and nothing is removed here.
        if (code != kRunRebootRequired && code != kRunRebooting && code != kRunSoftDependencyRebootRequired) {
            VK_LOG(DebugLog, "cleanup_n_exit() - Else case. Exit code = {}", code);
        } else {
            VK_LOG(DebugLog, "cleanup_n_exit() - Exit code = {}", code);
            leave_run_folder();
            VK_LOG(DebugLog, "cleanup_n_exit_utility() - Begin");
            delete_tmp_folder();
            // A run ending by a signal does not reboot even though the reboot was asked for, and
            // it reports a failure instead.
            if (code == kRunRebooting && run_ends_by_signal()) {
                VK_LOG(DebugLog, "cleanup_n_exit_utility() - No reboot: the run is ending by a signal");
                code = kRunFailure;
            } else if (code == kRunRebooting && !shutdown()) {
                code = kRunFailure;
            }
            VK_LOG(DebugLog, "cleanup_n_exit_utility() - End");
            // With the folder gone, the path is emptied and the descriptor goes back to -1, the
            // value it has before the folder is made.
            controller.extraction_dir.clear();
            controller.extraction_fd = -1;
        }
    }
    VK_LOG(DebugLog, "cleanup_n_exit() - End");
    return code;
}

}  // namespace vk
