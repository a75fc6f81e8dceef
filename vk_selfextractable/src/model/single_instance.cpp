#include "model/single_instance.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "model/instance_lock_folder.h"
#include "model/instance_verdict.h"
#include "model/lock_file.h"
#include "model/lock_taking.h"
#include "model/run_deadline.h"
#include "model/shared_clock.h"
#include "vk_common_utility/files/log_folders.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/own_files.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr uid_t kRootUser = 0;
// Each replacement of a held lock file ends with a new one that another run may hold.
constexpr int kLockFileReplacements = 4;

// The instance lock folder, held from the moment the run takes the locks until it ends.
UniqueFd g_lock_folder;
InstanceLocks g_run_locks;
// The deadline recorded for this run, in each clock (none yet in a clock before the first).
SharedTime g_recorded_deadline;

// The lock file in the instance lock folder open on `folder`.
LockPath deciding_lock_path(int folder) {
    return LockPath{folder, std::string(kLockFileName),
                    std::string(kInstanceLockFolder) + "/" + std::string(kLockFileName)};
}

// The lock file in the update package folder that start-up holds.
LockPath beside_logs_lock_path() {
    return LockPath{log_folder(LogFolder::UpdatePackage), std::string(kLockFileName), std::string(kLockFilePath)};
}

// The socket is claimed once, with the second set, when both lock files are held.
InstanceSocket socket_claimed_later(UniqueFd& /*socket*/, ConsoleText& /*root_holders*/) {
    return InstanceSocket::Bound;
}

// The lock file is ours: the process id of the run that held it before (0 when none), and our own.
void take_over(const LockPath& path, int fd, std::uint32_t& stale_pid) {
    // A deadline left beside it is that of an earlier run (the same inode, maybe).
    remove_run_deadline(path);
    const std::string text = lock_text(fd);
    if (!text.empty()) {
        if (const std::optional<std::uint32_t> pid = parse_process_id(text)) {
            VK_LOG(DebugLog, "Stale lock file of process {} detected: taken over", *pid);
            stale_pid = *pid;
        } else {
            VK_LOG(SupportLogMarked, "The lock file {} holds no process id (\"{}\"): replaced", PackageText(path.shown),
                   PackageText(text));
        }
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
        VK_LOG(DebugLog, ".lock is updated with PID: {}", PackageText(pid));
    } else {
        VK_LOG(DebugLog, "Error : {}", SystemError{errno != 0 ? errno : EIO});
    }
}

// Removes the held lock file open on `fd` from `path`, while its name leads to it (another run
// may have replaced it meanwhile); false (logged) when it stays.
bool remove_held_lock_file(const LockPath& path, int fd) {
    const int error = remove_while_named(path.folder, path.name, fd);
    if (error == 0 || error == ENOENT) return true;
    VK_LOG(SupportLogMarked, "The lock file {} cannot be removed: {}", PackageText(path.shown), SystemError{error});
    return false;
}

void drop(RunLocks& locks) {
    locks.front_end.reset();
    locks.lock_file.reset();
    locks.socket.reset();
}

// Names the holders of `finding` when held: `owners` finds them through the open file `fd`.
void name(std::optional<LockFinding>& finding, const UniqueFd& fd, std::vector<FileHolder> (*owners)(int)) {
    if (!finding || finding->state != LockState::Held || finding->named) return;
    finding->detail = fd.valid() ? holders_text(owners(fd.get())) : ConsoleText();
    finding->named = true;
}

// The replacement lock and the front-end lock are held by the process that took them, the lock
// file by every process that shares it.
void name_holders(InstanceFindings& found, const UniqueFd& replacement, const RunLocks& locks) {
    name(found.replacement, replacement, lock_owners);
    name(found.front_end, locks.front_end, lock_owners);
    name(found.lock_file, locks.lock_file, lock_holders);
}

InstanceLock refused(RunLocks& locks, LockTaking& taking, InstanceLock verdict, ConsoleText reason) {
    drop(locks);
    taking.reason = std::move(reason);
    return verdict;
}

// Ends the taking with the refusal of `verdict`; nothing is kept.
InstanceLock refuse(InstanceVerdict& verdict, const InstanceFindings& found, const LockPath& path, RunLocks& locks,
                    LockTaking& taking) {
    if (verdict.step == InstanceStep::RefuseRunning) {
        VK_LOG(DebugLog, "QBX already running with PID: {}", found.lock_file ? found.owner : peek_lock_owner(path));
        if (!verdict.reason.empty()) VK_LOG(SupportLogMarked, "{}", verdict.reason);
        return refused(locks, taking, InstanceLock::AlreadyRunning, std::move(verdict.reason));
    }
    VK_LOG(SupportLogMarked, "The single-instance lock cannot be taken: {}", verdict.reason);
    return refused(locks, taking, InstanceLock::Refused, std::move(verdict.reason));
}

// Gives back the lock file at `path` that this run holds in `locks`: removes its deadline and the
// file, then frees its lock for every process that still shares it, so that a process that the
// run's programs left running holds no later run off. The front-end lock stays.
void give_back(const LockPath& path, RunLocks& locks) {
    if (!locks.lock_file.valid()) return;
    remove_run_deadline(path);
    // A run that found this run's deadline passed may have put a lock file of its own there.
    if (const int error = remove_while_named(path.folder, path.name, locks.lock_file.get());
        error != 0 && error != ENOENT) {
        VK_LOG(DebugLog, "Failed to delete lock file with error : {}", SystemError{error});
    }
    (void)::flock(locks.lock_file.get(), LOCK_UN);
    stop_handing_to_run_programs(locks.lock_file.get());
    locks.lock_file.reset();
}

}  // namespace

InstanceLock take_instance_lock_at(const LockPath& path, const SocketClaim& claim, RunLocks& locks,
                                   LockTaking& taking) {
    taking = LockTaking{};
    drop(locks);
    InstanceFindings found;
    // Held until the lock is taken or refused: no other run looks at the lock files meanwhile.
    UniqueFd replacement;
    int replacements = 0;
    bool holders_named = false;
    for (;;) {
        InstanceVerdict verdict = judge_instance(found);
        switch (verdict.step) {
            case InstanceStep::TakeReplacementLock: found.replacement = take_replacement_lock(path, replacement); break;
            case InstanceStep::LookAtFrontEnd: found.front_end = take_front_end_lock(path, locks.front_end); break;
            case InstanceStep::LookAtLockFile:
                found.lock_file = take_lock_file(path, locks.lock_file, found.owner);
                break;
            case InstanceStep::LookAtDeadline:
                found.deadline_passed = run_deadline_passed(path, locks.lock_file.get());
                break;
            case InstanceStep::ClaimSocket: found.socket = claim(locks.socket, found.socket_holders); break;
            case InstanceStep::ReplaceLockFile:
                if (!found.lock_file->named) {
                    name_holders(found, replacement, locks);
                    break;
                }
                VK_LOG(SupportLogMarked, "{}", verdict.reason);
                taking.stale_pid = parse_process_id(lock_text(locks.lock_file.get())).value_or(0);
                if (++replacements > kLockFileReplacements || !remove_held_lock_file(path, locks.lock_file.get())) {
                    return refused(locks, taking, InstanceLock::Refused,
                                   console_format("the lock file {} cannot be replaced", PackageText(path.shown)));
                }
                locks.lock_file.reset();
                found.lock_file.reset();
                found.deadline_passed.reset();
                break;
            case InstanceStep::Take: {
                const std::uint32_t replaced = taking.stale_pid;
                take_over(path, locks.lock_file.get(), taking.stale_pid);
                if (replaced != 0) taking.stale_pid = replaced;
                return InstanceLock::Taken;
            }
            case InstanceStep::RefuseRunning:
            case InstanceStep::Refuse:
                if (holders_named) return refuse(verdict, found, path, locks, taking);
                // Other runs go on while this one walks through the processes.
                if (found.replacement->state == LockState::Taken) replacement.reset();
                name_holders(found, replacement, locks);
                holders_named = true;
                break;
        }
    }
}

InstanceLock take_instance_locks_at(const LockPath& deciding, const LockPath& beside_logs, const SocketClaim& claim,
                                    InstanceLocks& locks, LockTaking& taking) {
    InstanceLock lock = take_instance_lock_at(deciding, socket_claimed_later, locks.deciding, taking);
    if (lock != InstanceLock::Taken) return lock;
    LockTaking beside;
    lock = take_instance_lock_at(beside_logs, claim, locks.beside_logs, beside);
    if (lock != InstanceLock::Taken) {
        give_back(deciding, locks.deciding);
        drop(locks.deciding);
        taking = std::move(beside);
        return lock;
    }
    // The run whose lock was taken over is named by either set (the same run, where both are its).
    if (taking.stale_pid == 0) taking.stale_pid = beside.stale_pid;
    return InstanceLock::Taken;
}

namespace {

// The lock files of the set at `path`, claimed as the run's own.
void claim_lock_files(const LockPath& path) {
    claim_own_place(path.folder, path.name, "the instance lock file");
    claim_own_place(path.folder, replacement_lock_path(path).name, "a lock file of the instance lock");
    claim_own_place(path.folder, front_end_lock_path(path).name, "a lock file of the instance lock");
    claim_own_place(path.folder, run_deadline_path(path).name, "the deadline file of the instance lock");
}

// The instance lock folder, reached once: before the logs are set up (its lock files are claimed
// then), and handed to the taking of the lock.
InstanceLockFolder g_reached_lock_folder;
bool g_lock_folder_reached = false;

InstanceLockFolder take_reached_lock_folder() {
    if (!g_lock_folder_reached) g_reached_lock_folder = reach_instance_lock_folder();
    g_lock_folder_reached = false;
    return std::move(g_reached_lock_folder);
}

}  // namespace

void claim_instance_lock_places() {
    claim_lock_files(beside_logs_lock_path());
    // A run that is not root takes no lock, and makes no lock folder.
    if (::geteuid() != kRootUser) return;
    if (!g_lock_folder_reached) {
        g_reached_lock_folder = reach_instance_lock_folder();
        g_lock_folder_reached = true;
    }
    if (g_reached_lock_folder.folder.valid()) claim_lock_files(deciding_lock_path(g_reached_lock_folder.folder.get()));
}

InstanceLock take_instance_lock(LockTaking& taking) {
    // A run that is not root is refused in any case; it creates nothing that root runs would find.
    if (::geteuid() != kRootUser) return InstanceLock::Refused;
    const LockPath beside_logs = beside_logs_lock_path();
    if (beside_logs.folder < 0) {
        taking.reason = console_format("the lock file {} cannot be created: {}", PackageText(beside_logs.shown),
                                       PackageText(update_package_folder_reason()));
        VK_LOG(SupportLogMarked, "The single-instance lock cannot be taken: {}", taking.reason);
        return InstanceLock::Refused;
    }
    InstanceLockFolder lock_folder = take_reached_lock_folder();
    if (!lock_folder.folder.valid()) {
        taking.reason = console_format("the lock folder {} cannot be used: {}", PackageText(kInstanceLockFolder),
                                       PackageText(lock_folder.reason));
        VK_LOG(SupportLogMarked, "The single-instance lock cannot be taken: {}", taking.reason);
        return InstanceLock::Refused;
    }
    const LockPath deciding = deciding_lock_path(lock_folder.folder.get());
    InstanceLocks locks;
    const InstanceLock lock = take_instance_locks_at(deciding, beside_logs, claim_instance_socket, locks, taking);
    if (lock != InstanceLock::Taken) return lock;
    if (!hand_to_run_programs(locks.deciding.lock_file.get()) ||
        !hand_to_run_programs(locks.beside_logs.lock_file.get())) {
        VK_LOG(DebugLog, "The lock file cannot be handed to the package's programs, failing safe");
        give_back(beside_logs, locks.beside_logs);
        give_back(deciding, locks.deciding);
        taking.reason = OwnText("the lock file cannot be handed to the package's programs");
        return InstanceLock::Refused;
    }
    g_lock_folder = std::move(lock_folder.folder);
    g_run_locks = std::move(locks);
    return InstanceLock::Taken;
}

void record_run_deadline(std::uint64_t step_seconds) {
    if (!g_run_locks.deciding.lock_file.valid()) return;
    const SharedTime now = shared_time_now();
    if (!now.host_boot && !now.wall) {
        VK_LOG(SupportLogMarked, "The run's deadline is not recorded: the time cannot be told here");
        return;
    }
    if (!now.host_boot && !g_recorded_deadline.wall) {
        VK_LOG(SupportLogMarked, "The run's deadline is kept in the wall clock alone: the boot clock of the host "
                                 "cannot be told here");
    }
    const std::uint64_t budget = step_seconds + std::min(kRunDeadlineMarginSeconds,
                                                         std::numeric_limits<std::uint64_t>::max() - step_seconds);
    const SharedTime deadline = later_of(g_recorded_deadline, shared_time_after(now, budget));
    if (deadline == g_recorded_deadline) return;
    // Both sets: a run of an older build judges the one beside the logs.
    const bool deciding_written =
        write_run_deadline(deciding_lock_path(g_lock_folder.get()), g_run_locks.deciding.lock_file.get(), deadline);
    const bool beside_logs_written =
        write_run_deadline(beside_logs_lock_path(), g_run_locks.beside_logs.lock_file.get(), deadline);
    if (deciding_written && beside_logs_written) {
        g_recorded_deadline = deadline;
        VK_LOG(DebugLog, "The run's plug-in steps end within {} s", budget);
    }
}

void release_instance_lock() {
    if (!g_run_locks.deciding.lock_file.valid()) return;
    // The deciding lock goes last: no run goes on while this one still holds the other.
    give_back(beside_logs_lock_path(), g_run_locks.beside_logs);
    give_back(deciding_lock_path(g_lock_folder.get()), g_run_locks.deciding);
    // The front end ends last: until here it may still remove what is its own.
    g_run_locks.beside_logs.front_end.reset();
    g_run_locks.deciding.front_end.reset();
}

}  // namespace vk
