#include "model/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>

#include "vk_common_utility/created_file.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/remove_tree.h"
#include "vk_common_utility/root_file.h"
#include "vk_common_utility/run_lock.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr int kLockOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Each attempt ends with a lock file that another run created, removed or replaced meanwhile.
constexpr int kLockFileAttempts = 4;
// More than a process id and its line end: no lock file of the package's.
constexpr std::size_t kLockTextMaxBytes = 16;

bool same_status(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool remove_broken(const std::string& path, const struct stat& broken) {
    // Only the file that was found broken: another run may have put a new one there.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !same_status(now, broken)) return true;
    if (S_ISDIR(broken.st_mode)) {
        const TreeRemoval removal = remove_folder_tree(path);
        if (removal.removed() || (removal.error == ENOENT && removal.mount_points.empty())) return true;
        VK_LOG(SupportLogMarked, "The broken lock file {} cannot be removed: {}", path, removal_failure_text(removal));
        return false;
    }
    const int error = ::unlink(path.c_str()) == 0 ? 0 : errno;
    if (error == 0 || error == ENOENT) return true;
    VK_LOG(SupportLogMarked, "The broken lock file {} cannot be removed: {}", path, errno_text(error));
    return false;
}

bool still_named(const std::string& path, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && same_status(named, opened);
}

LockFileOpening open_lock_file(const std::string& path, UniqueFd& fd, std::string& reason) {
    fd.reset();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            reason = "the lock file " + path + " cannot be examined: " + errno_text(errno);
            return LockFileOpening::Failed;
        }
        // Root's alone whatever the caller's umask.
        fd = open_creating(path, kLockOpenFlags | O_EXCL, kPrivateFileMode);
        if (fd.valid()) return LockFileOpening::Opened;
        if (errno == EEXIST) return LockFileOpening::Changed;
        reason = "the lock file " + path + " cannot be created: " + errno_text(errno);
        return LockFileOpening::Failed;
    }
    if (S_ISLNK(st.st_mode)) {
        VK_LOG(DebugLog, "Symlink attack detected on lock file, failing safe");
        reason = "the lock file " + path + " is a symbolic link";
        return LockFileOpening::Failed;
    }
    // Never opened unless a regular file (a FIFO would hold the run in its open), nor kept when
    // others could open it (and lock it).
    if (const char* broken = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The lock file {} is no lock file of the package's: {}: replaced", path, broken);
        if (remove_broken(path, st)) return LockFileOpening::Changed;
        reason = "the broken lock file " + path + " cannot be removed";
        return LockFileOpening::Failed;
    }
    fd = UniqueFd(::open(path.c_str(), kLockOpenFlags));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ELOOP) return LockFileOpening::Changed;
        reason = "the lock file " + path + " cannot be opened: " + errno_text(errno);
        return LockFileOpening::Failed;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !same_status(opened, st)) {
        fd.reset();  // replaced between the look and the open
        return LockFileOpening::Changed;
    }
    return LockFileOpening::Opened;
}

LockFileOpening open_lock_file_retrying(const std::string& path, UniqueFd& fd, std::string& reason) {
    for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
        const LockFileOpening opening = open_lock_file(path, fd, reason);
        if (opening != LockFileOpening::Changed) return opening;
    }
    reason = "the lock file " + path + " changed on every attempt";
    return LockFileOpening::Failed;
}

std::vector<FileHolder> lock_holders(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return {};
    return processes_holding([&opened](const struct stat& st) { return same_file(st, opened.st_dev, opened.st_ino); });
}

std::string holders_or_unseen(const std::vector<FileHolder>& holders) {
    return holders.empty() ? std::string("processes that cannot be seen from here") : holders_text(holders);
}

std::string lock_text(int fd) {
    char text[kLockTextMaxBytes + 1];
    ssize_t got = 0;
    do {
        got = ::pread(fd, text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

std::string owner_text(const std::string& text) {
    const std::optional<std::uint32_t> pid = parse_process_id(text);
    return pid ? std::to_string(*pid) : "unknown (the file holds \"" + PackageText(text).escaped() + "\")";
}

}  // namespace vk
