#include "model/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "model/instance_socket.h"
#include "model/run_deadline.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/created_file.h"
#include "vk_common_utility/file_holders.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/remove_tree.h"
#include "vk_common_utility/root_file.h"
#include "vk_common_utility/run_lock.h"
#include "vk_common_utility/sleep.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

const std::string kLockPath(kLockFilePath);
// Each attempt ends with a lock file that another run created, removed or replaced meanwhile.
constexpr int kLockFileAttempts = 4;
// More than a process id and its line end: no lock file of the package's.
constexpr std::size_t kLockTextMaxBytes = 16;
constexpr uid_t kRootUser = 0;
constexpr int kLockOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// The replacement lock beside the lock file; runs hold it only while they take the lock file.
constexpr char kReplacementSuffix[] = ".replacement";
constexpr int kReplacementLockAttempts = 100;
constexpr std::uint64_t kReplacementLockPauseMs = 20;

// Held for the whole run and handed to the package's programs; the socket holds its name until
// the process ends.
UniqueFd g_instance_lock;
UniqueFd g_instance_socket;
// The deadline recorded for this run (boot_clock_seconds), 0 when none yet.
std::uint64_t g_recorded_deadline = 0;

// What the lock file holds, at most kLockTextMaxBytes (empty when it cannot be read).
std::string lock_text(int fd) {
    char text[kLockTextMaxBytes + 1];
    ssize_t got = 0;
    do {
        got = ::pread(fd, text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// The process id for the messages: the file's own text when it is none.
std::string owner_text(const std::string& text) {
    const std::optional<std::uint32_t> pid = parse_process_id(text);
    return pid ? std::to_string(*pid) : "unknown (the file holds \"" + PackageText(text).escaped() + "\")";
}

void report_broken(const std::string& path, const std::string& what) {
    VK_LOG(SupportLogMarked, "The lock file {} {}: replaced", path, what);
}

// Removes what stands at `path` in place of a lock file; false (logged) when it stays.
bool remove_broken(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        const TreeRemoval removal = remove_folder_tree(path);
        if (removal.removed() || (removal.error == ENOENT && removal.mount_points.empty())) return true;
        VK_LOG(SupportLogMarked, "The broken lock file {} cannot be removed: {}", path, removal_failure_text(removal));
        return false;
    }
    // Only the file that was found broken: another build's run may have put a new one there.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return true;
    const int error = ::unlink(path.c_str()) == 0 ? 0 : errno;
    if (error == 0 || error == ENOENT) return true;
    VK_LOG(SupportLogMarked, "The broken lock file {} cannot be removed: {}", path, errno_text(error));
    return false;
}

// Whether `path` still names the file open on `fd`.
bool still_named(const std::string& path, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// The lock file at `path`, created when missing; invalid with `retry` set when it changed
// meanwhile, or when a broken one was removed.
UniqueFd open_lock_file(const std::string& path, bool& retry) {
    retry = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            VK_LOG(DebugLog, "Cannot examine the lock file {}: {}", path, errno_text(errno));
            return UniqueFd();
        }
        // Root's alone whatever the caller's umask.
        UniqueFd fd = open_creating(path, kLockOpenFlags | O_EXCL, kPrivateFileMode);
        retry = !fd.valid() && errno == EEXIST;
        if (!fd.valid() && !retry) VK_LOG(DebugLog, "Cannot create the lock file {}: {}", path, errno_text(errno));
        return fd;
    }
    if (S_ISLNK(st.st_mode)) {
        VK_LOG(DebugLog, "Symlink attack detected on lock file, failing safe");
        return UniqueFd();
    }
    // Never opened unless a regular file (a FIFO would hold the run in its open), nor kept when
    // others could open it (and lock it).
    if (const char* reason = not_root_private_reason(st)) {
        report_broken(path, std::string("is no lock file of the package's: ") + reason);
        retry = remove_broken(path, st);
        return UniqueFd();
    }
    UniqueFd fd(::open(path.c_str(), kLockOpenFlags));
    if (!fd.valid()) {
        retry = errno == ENOENT || errno == ELOOP;
        if (!retry) VK_LOG(DebugLog, "Cannot open the lock file {}: {}", path, errno_text(errno));
        return fd;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        retry = true;  // replaced between the look and the open
        return UniqueFd();
    }
    return fd;
}

// The lock is ours: the process id of the run that held it before (0 when none), and our own.
void take_over(const std::string& path, int fd, std::uint32_t& stale_pid) {
    const std::string text = lock_text(fd);
    if (!text.empty()) {
        if (const std::optional<std::uint32_t> pid = parse_process_id(text)) {
            VK_LOG(DebugLog, "Stale lock file of process {} detected: taken over", *pid);
            stale_pid = *pid;
        } else {
            report_broken(path, "holds no process id (\"" + PackageText(text).escaped() + "\")");
        }
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
        VK_LOG(DebugLog, ".lock is updated with PID: {}", pid);
    } else {
        VK_LOG(DebugLog, "Error : {}", errno_text(errno != 0 ? errno : EIO));
    }
}

// Who holds the lock of the file open on `fd`, besides this process.
std::vector<FileHolder> lock_holders(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return {};
    return processes_holding([&opened](const struct stat& st) { return same_file(st, opened.st_dev, opened.st_ino); });
}

ConsoleText holders_or_unseen(const std::vector<FileHolder>& holders) {
    return holders.empty() ? ConsoleText("processes that cannot be seen from here") : holders_text(holders);
}

// The lock file open on `fd` is held: true when the run that holds it is past its deadline and
// the file is gone from `path` (removed here, logged), so that a new one can be made;
// `stale_pid` then names that run.
bool replaced_past_deadline(const std::string& path, int fd, std::uint32_t& stale_pid) {
    const std::optional<std::uint64_t> deadline = read_run_deadline(path, fd);
    if (!deadline || boot_clock_seconds() < *deadline) return false;
    stale_pid = parse_process_id(lock_text(fd)).value_or(0);
    VK_LOG(SupportLogMarked,
           "The lock file {} of process {} is still held past the end of its run's plug-in steps, by {}: "
           "replaced, the update goes on",
           path, owner_text(lock_text(fd)), holders_or_unseen(lock_holders(fd)));
    if (!still_named(path, fd)) return true;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    VK_LOG(SupportLogMarked, "The lock file {} cannot be removed: {}", path, errno_text(errno));
    return false;
}

void refuse_for_live_run(int fd, LockTaking& taking) {
    VK_LOG(DebugLog, "QBX already running with PID: {}", owner_text(lock_text(fd)));
    const std::vector<FileHolder> holders = lock_holders(fd);
    if (holders.empty()) return;
    taking.holders = holders_text(holders);
    VK_LOG(SupportLogMarked, "The running update's lock is held by {}", taking.holders);
}

}  // namespace

UniqueFd take_replacement_lock(const std::string& path) {
    const std::string replacement = path + kReplacementSuffix;
    UniqueFd fd = open_creating(replacement, kLockOpenFlags, kPrivateFileMode);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        VK_LOG(DebugLog, "Cannot open the lock file {}: {}", replacement, errno_text(errno));
        return UniqueFd();
    }
    if (const char* reason = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The lock file {} is no lock file of the package's: {}: failing safe", replacement,
               reason);
        return UniqueFd();
    }
    for (int attempt = 0; attempt < kReplacementLockAttempts; ++attempt) {
        switch (take_run_lock(fd.get())) {
            case RunLock::Taken: return fd;
            case RunLock::Failed:
                VK_LOG(DebugLog, "Cannot lock the lock file {}: {}", replacement, errno_text(errno));
                return UniqueFd();
            case RunLock::Held: sleep_ms(kReplacementLockPauseMs); break;
        }
    }
    VK_LOG(DebugLog, "The lock file {} stayed locked by another run, failing safe", replacement);
    return UniqueFd();
}

UniqueFd take_lock_file(const std::string& path, LockTaking& taking) {
    taking = LockTaking{};
    // No other run looks at, removes or creates the lock file meanwhile.
    const UniqueFd replacement = take_replacement_lock(path);
    if (!replacement.valid()) return UniqueFd();
    for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
        bool retry = false;
        UniqueFd fd = open_lock_file(path, retry);
        if (!fd.valid()) {
            if (retry) continue;
            return fd;
        }
        switch (take_run_lock(fd.get())) {
            case RunLock::Held:
                if (replaced_past_deadline(path, fd.get(), taking.stale_pid)) continue;
                refuse_for_live_run(fd.get(), taking);
                return UniqueFd();
            case RunLock::Failed:
                VK_LOG(DebugLog, "Cannot lock the lock file {}: {}", path, errno_text(errno));
                return UniqueFd();
            case RunLock::Taken: break;
        }
        // A run that ended removed the file before it freed the lock: its lock is no longer
        // the one that runs take.
        if (!still_named(path, fd.get())) continue;
        // A deadline left beside it is that of an earlier run (the same inode, maybe).
        remove_run_deadline(path);
        take_over(path, fd.get(), taking.stale_pid);
        return fd;
    }
    VK_LOG(DebugLog, "The lock file {} changed on every attempt, failing safe", path);
    return UniqueFd();
}

InstanceLock take_instance_lock(LockTaking& taking) {
    // A run that is not root is refused in any case; it creates nothing that root runs would find.
    if (::geteuid() != kRootUser) return InstanceLock::Refused;
    UniqueFd lock = take_lock_file(kLockPath, taking);
    if (!lock.valid()) return InstanceLock::Refused;
    if (!hand_to_run_programs(lock.get())) {
        VK_LOG(DebugLog, "The lock file cannot be handed to the package's programs, failing safe");
        return InstanceLock::Refused;
    }
    g_instance_lock = std::move(lock);
    switch (claim_instance_socket(g_instance_socket, taking.holders)) {
        case InstanceSocket::Bound:
        case InstanceSocket::HeldByUsers: return InstanceLock::Taken;
        case InstanceSocket::Refused: break;
    }
    return InstanceLock::Refused;
}

void record_run_deadline(std::uint64_t plugin_seconds) {
    if (!g_instance_lock.valid()) return;
    const std::uint64_t now = boot_clock_seconds();
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - now - kRunDeadlineMarginSeconds;
    const std::uint64_t deadline = now + std::min(plugin_seconds, limit) + kRunDeadlineMarginSeconds;
    if (deadline <= g_recorded_deadline) return;
    if (write_run_deadline(kLockPath, g_instance_lock.get(), deadline)) {
        g_recorded_deadline = deadline;
        VK_LOG(DebugLog, "The run's plug-in steps end within {} s", deadline - now);
    }
}

void release_instance_lock() {
    if (!g_instance_lock.valid()) return;
    remove_run_deadline(kLockPath);
    if (::unlink(kLockPath.c_str()) != 0) {
        VK_LOG(DebugLog, "Failed to delete lock file with error : {}", errno_text(errno));
    }
    // Frees the lock for every process that still shares the locked file.
    (void)::flock(g_instance_lock.get(), LOCK_UN);
    stop_handing_to_run_programs(g_instance_lock.get());
    g_instance_lock.reset();
}

}  // namespace vk
