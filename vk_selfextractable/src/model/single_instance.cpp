#include "model/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/created_file.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/remove_tree.h"
#include "vk_common_utility/root_file.h"
#include "vk_common_utility/run_lock.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

const std::string kLockPath(kLockFilePath);
// Each attempt ends with a lock file that another run created, removed or replaced meanwhile.
constexpr int kLockFileAttempts = 4;
// More than a process id and its line end: no lock file of the package's.
constexpr std::size_t kLockTextMaxBytes = 16;
constexpr int kLockOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Held for the whole run and handed to the package's programs; the socket holds its name until
// the process ends.
UniqueFd g_instance_lock;
UniqueFd g_instance_socket;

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
        // Written by root alone whatever the caller's umask.
        UniqueFd fd = open_creating(path, kLockOpenFlags | O_EXCL, kLogFileMode);
        retry = !fd.valid() && errno == EEXIST;
        if (!fd.valid() && !retry) VK_LOG(DebugLog, "Cannot create the lock file {}: {}", path, errno_text(errno));
        return fd;
    }
    if (S_ISLNK(st.st_mode)) {
        VK_LOG(DebugLog, "Symlink attack detected on lock file, failing safe");
        return UniqueFd();
    }
    // Never opened unless a regular file (a FIFO would hold the run in its open).
    if (const char* reason = not_root_only_reason(st)) {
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

bool bind_instance_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (kInstanceSocketName.size() + 1 >= sizeof(address.sun_path)) {
        return false;
    }
    // Abstract namespace: a leading zero byte, then the name without a terminator.
    std::memcpy(address.sun_path + 1, kInstanceSocketName.data(), kInstanceSocketName.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kInstanceSocketName.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return false;
    }
    g_instance_socket = std::move(fd);
    return true;
}

}  // namespace

UniqueFd take_lock_file(const std::string& path, std::uint32_t& stale_pid) {
    stale_pid = 0;
    for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
        bool retry = false;
        UniqueFd fd = open_lock_file(path, retry);
        if (!fd.valid()) {
            if (retry) continue;
            return fd;
        }
        switch (take_run_lock(fd.get())) {
            case RunLock::Held:
                VK_LOG(DebugLog, "QBX already running with PID: {}", owner_text(lock_text(fd.get())));
                return UniqueFd();
            case RunLock::Failed:
                VK_LOG(DebugLog, "Cannot lock the lock file {}: {}", path, errno_text(errno));
                return UniqueFd();
            case RunLock::Taken: break;
        }
        // A run that ended removed the file before it freed the lock: its lock is no longer
        // the one that runs take.
        if (!still_named(path, fd.get())) continue;
        take_over(path, fd.get(), stale_pid);
        return fd;
    }
    VK_LOG(DebugLog, "The lock file {} changed on every attempt, failing safe", path);
    return UniqueFd();
}

InstanceLock take_instance_lock(std::uint32_t& stale_pid) {
    UniqueFd lock = take_lock_file(kLockPath, stale_pid);
    if (!lock.valid()) return InstanceLock::Refused;
    if (!hand_to_run_programs(lock.get())) {
        VK_LOG(DebugLog, "The lock file cannot be handed to the package's programs, failing safe");
        return InstanceLock::Refused;
    }
    g_instance_lock = std::move(lock);
    return bind_instance_socket() ? InstanceLock::Taken : InstanceLock::Refused;
}

void release_instance_lock() {
    if (!g_instance_lock.valid()) return;
    if (::unlink(kLockPath.c_str()) != 0) {
        VK_LOG(DebugLog, "Failed to delete lock file with error : {}", errno_text(errno));
    }
    // Frees the lock for every process that still shares the locked file.
    (void)::flock(g_instance_lock.get(), LOCK_UN);
    stop_handing_to_run_programs(g_instance_lock.get());
    g_instance_lock.reset();
}

}  // namespace vk
