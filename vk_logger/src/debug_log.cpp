#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "log_files.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/own_files.h"
#include "vk_common_utility/files/random_name.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk::detail {
namespace {

// Names drawn before the run goes without a debug log: another is drawn only when something
// stands at the one drawn, or another run's clean-up had it between its making and its lock.
constexpr int kDebugLogNameTries = 8;
// The random part follows the package's name after this.
constexpr char kRandomPartSeparator = '_';

DebugLogRemovalSeam& removal_seam() {
    static DebugLogRemovalSeam seam;
    return seam;
}

// Whether the name `name` in the folder open on `folder` leads to the file open on `fd`.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat held {};
    struct stat standing {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(held, standing);
}

// Whether users other than its owner can open the file.
bool others_can_open(const struct stat& st) { return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0; }

// A held debug log that others could open: its lock may be a user's, so the run says that it keeps
// it, and makes it root's alone.
void keep_log_open_to_others(int fd, const std::string& path) {
    if (::fchmod(fd, kPrivateFileMode) != 0) {
        VK_LOG(SupportLogMarked,
               "The debug log {} is kept: its lock is held, and it cannot be closed to other users: {}",
               PackageText(path), SystemError{errno});
        return;
    }
    VK_LOG(SupportLogMarked,
           "The debug log {} is kept: its lock is held, by its run or by a user who could open it; it is now root's "
           "alone",
           PackageText(path));
}

}  // namespace

void set_debug_log_removal_seam(DebugLogRemovalSeam seam) { removal_seam() = std::move(seam); }

MadeDebugLog make_debug_log(int folder, const std::string& package_name) {
    for (int tries = 0; tries < kDebugLogNameTries; ++tries) {
        const std::string tail =
            std::string(1, kRandomPartSeparator) + random_name_part() + std::string(kDebugLogSuffix);
        MadeDebugLog made;
        made.name = log_file_name(package_name, tail);
        // Root's alone: whoever can open it can hold its lock, and tell every later run that its run
        // lives.
        made.fd = create_file_at(folder, made.name, O_RDWR | O_APPEND | O_CLOEXEC, kPrivateFileMode);
        if (!made.fd.valid()) {
            if (errno == EEXIST) continue;
            return MadeDebugLog();
        }
        // Locked at once; a clean-up that took it first, or removed it, leaves it to that run.
        if (take_run_lock(made.fd.get()) == RunLock::Taken && still_named(folder, made.name, made.fd.get())) {
            return made;
        }
    }
    errno = EEXIST;
    return MadeDebugLog();
}

bool is_debug_log_name(std::string_view name) {
    if (name.size() < kDebugLogSuffix.size() + kRandomNameDigits + 1 || !name.ends_with(kDebugLogSuffix)) {
        return false;
    }
    const std::string_view head = name.substr(0, name.size() - kDebugLogSuffix.size());
    return head[head.size() - kRandomNameDigits - 1] == kRandomPartSeparator &&
           is_random_name_part(head.substr(head.size() - kRandomNameDigits));
}

void remove_ended_runs_debug_logs(int folder, const std::string& folder_text) {
    struct stat folder_status {};
    std::vector<std::string> names;
    if (::fstat(folder, &folder_status) != 0 || list_folder(folder, names) != 0) return;
    for (const std::string& name : names) {
        if (!is_debug_log_name(name)) continue;
        const std::string path = folder_text + name;
        OpenedDocument opened = open_regular_file_at(folder, name, O_RDONLY);
        struct stat st {};
        if (opened.result != BoundedRead::Ok || ::fstat(opened.fd.get(), &st) != 0 || !roots_alone(st) ||
            !own_file_at(folder_status, name, &st).empty()) {
            continue;
        }
        const RunLock lock = take_run_lock(opened.fd.get());
        if (lock == RunLock::Held) {
            // Its run lives, or, for a log an earlier build made that others can open, a user
            // holds its lock: it is kept, and from now on no one else can open it.
            if (others_can_open(st)) keep_log_open_to_others(opened.fd.get(), path);
            continue;
        }
        if (lock == RunLock::Failed) {
            VK_LOG(SupportLogMarked, "The debug log {} cannot be locked: {}: kept", PackageText(path),
                   SystemError{errno});
            continue;
        }
        if (removal_seam()) removal_seam()(name);
        // Only the file whose lock was taken: another may stand at its name by now.
        const int error = remove_while_named(folder, name, st);
        if (error == 0) {
            VK_LOG(SupportLogMarked, "Removed the debug log {} ({} bytes) that an ended run left", PackageText(path),
                   st.st_size);
        } else if (error != ENOENT) {
            VK_LOG(SupportLogMarked, "Failed to remove the debug log {} that an ended run left: {}", PackageText(path),
                   SystemError{error});
        }
    }
}

}  // namespace vk::detail
