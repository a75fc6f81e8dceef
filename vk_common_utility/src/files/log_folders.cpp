/*
 * Finds and creates the run's log folders and keeps them for the rest of the process.
 * reach_log_folders() reaches the update package folder on the way to log/, keeps it only where
 * root alone decided it, then makes log/ and log/support/ inside it. The first refusal that a
 * user's doing caused is recorded along the way. hold_log_folders() stores the result in one
 * process-wide set behind a mutex, and the getters read that set under the same lock, so they
 * report nothing useful until it has been called.
 */
#include "vk_common_utility/files/log_folders.h"

#include <mutex>
#include <utility>

#include "vk_common_utility/text/console.h"

namespace vk {
namespace {

// The single shared set: every accessor takes `mutex` before touching `folders`.
struct HeldLogFolders {
    std::mutex mutex;
    LogFolders folders;
};

// A function-local static is built on first use, and C++11 makes that first construction
// thread-safe.
HeldLogFolders& held() {
    static HeldLogFolders folders;
    return folders;
}

// Takes what `reached` found out about the run: a user's doing refuses it (the first one said).
UniqueFd kept(SecureDirectory reached, LogFolders& folders) {
    if (reached.user_decided && folders.refusal.empty()) folders.refusal = std::move(reached.reason);
    // The folder goes back whether or not a refusal was recorded, so an unreached folder stays
    // invalid for the caller to test.
    return std::move(reached.folder);
}

}  // namespace

LogFolders reach_log_folders(const std::string& update_package) {
    LogFolders folders;
    const std::string log_path = update_package + "/log/";
    const std::string support_path = log_path + "support/";
    // The update package folder is reached as the folders on the way to log/ are: a link of root's
    // there is followed where root alone decided it.
    std::string log_name;
    SecureDirectory top = reach_secure_holder(log_path, kDirModeLogFolder, log_name);
    // Runs only when the holder was reached; its result replaces `top`, reason included.
    if (top.folder.valid()) top = keep_if_roots_alone(std::move(top.folder), update_package);
    // Copied before kept() can move the reason out of `top` into the refusal, which would leave it
    // empty here.
    folders.update_package_reason = top.reason;
    folders.update_package = kept(std::move(top), folders);
    if (folders.update_package.valid()) {
        folders.log = kept(
            create_secure_directory_at(folders.update_package.get(), log_name, log_path, kDirModeLogFolder), folders);
    }
    // Reached both when the update package was unreachable and when log/ could not be made, so
    // support/ is never tried under a missing log/.
    if (!folders.log.valid()) {
        print_line("Failed to create Support Directory");
        return folders;
    }
    folders.support =
        kept(create_secure_directory_at(folders.log.get(), "support", support_path, kDirModeLogFolder), folders);
    // A missing support/ is only printed: the update package and log folders still go back to the
    // caller.
    if (!folders.support.valid()) print_line("Failed to create Debug Support Directory");
    return folders;
}

void hold_log_folders(LogFolders folders) {
    HeldLogFolders& folder = held();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    folder.folders = std::move(folders);
}

// Hands out the descriptor number while the held set still owns it.
int log_folder(LogFolder which) {
    HeldLogFolders& folder = held();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    switch (which) {
        case LogFolder::UpdatePackage: return folder.folders.update_package.get();
        case LogFolder::Log: return folder.folders.log.get();
        case LogFolder::Support: return folder.folders.support.get();
    }
    // Reached only for a value outside the three enumerators.
    return -1;
}

std::string update_package_folder_reason() {
    HeldLogFolders& folder = held();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    // A copy taken under the lock, so it cannot change while a concurrent hold_log_folders() is
    // writing it.
    return folder.folders.update_package_reason;
}

std::string log_folders_refusal() {
    HeldLogFolders& folder = held();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    return folder.folders.refusal;
}

}  // namespace vk
