#include "model/lock_taking.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "model/lock_file.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/signals/sleep.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

constexpr char kReplacementSuffix[] = ".replacement";
constexpr char kFrontEndSuffix[] = ".frontend";
// Another run holds the replacement lock for a few milliseconds while it takes the lock file.
constexpr int kReplacementLockAttempts = 100;
constexpr std::uint64_t kReplacementLockPauseMs = 20;
// A run that ended removes the lock file before it frees the lock: a lock taken on a file that is
// no longer named is not the one that runs take.
constexpr int kUnnamedLockAttempts = 4;

LockFinding unusable(const LockPath& path, const std::string& reason) {
    return {LockState::Unusable, path.shown, PackageText(reason), false};
}

// Opens the lock file at `path` and tries its lock `attempts` times, pausing between tries.
LockFinding try_lock(const LockPath& path, UniqueFd& fd, int attempts, std::uint64_t pause_ms) {
    std::string reason;
    if (open_lock_file_retrying(path, fd, reason) != LockFileOpening::Opened) return unusable(path, reason);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) sleep_ms(pause_ms);
        switch (take_run_lock(fd.get())) {
            case RunLock::Taken: return {LockState::Taken, path.shown, {}, false};
            case RunLock::Failed:
                reason = "the lock file " + path.shown + " cannot be locked: " + errno_text(errno);
                fd.reset();
                return unusable(path, reason);
            case RunLock::Held: break;
        }
    }
    return {LockState::Held, path.shown, {}, false};
}

}  // namespace

LockPath replacement_lock_path(const LockPath& lock_path) { return lock_path.beside(kReplacementSuffix); }
LockPath front_end_lock_path(const LockPath& lock_path) { return lock_path.beside(kFrontEndSuffix); }

LockFinding take_replacement_lock(const LockPath& lock_path, UniqueFd& fd) {
    return try_lock(replacement_lock_path(lock_path), fd, kReplacementLockAttempts, kReplacementLockPauseMs);
}

LockFinding take_front_end_lock(const LockPath& lock_path, UniqueFd& fd) {
    return try_lock(front_end_lock_path(lock_path), fd, 1, 0);
}

ConsoleText peek_lock_owner(const LockPath& lock_path) {
    const UniqueFd fd(
        ::openat(lock_path.folder, lock_path.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return owner_text(lock_text(fd.get()));
}

LockFinding take_lock_file(const LockPath& lock_path, UniqueFd& fd, ConsoleText& owner) {
    for (int attempt = 0; attempt < kUnnamedLockAttempts; ++attempt) {
        LockFinding found = try_lock(lock_path, fd, 1, 0);
        if (found.state == LockState::Unusable) return found;
        owner = owner_text(lock_text(fd.get()));
        if (found.state == LockState::Held || still_named(lock_path, fd.get())) return found;
    }
    fd.reset();
    return unusable(lock_path, "the lock file " + lock_path.shown + " changed on every attempt");
}

}  // namespace vk
