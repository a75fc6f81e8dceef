// The single-instance lock of a run: taken at start-up by the one judgment of instance_verdict.h
// over the package's lock files (lock_taking.h) and the instance socket, held for the whole run,
// freed at its end. The lock files come in two sets, each taken whole: those in the instance lock
// folder (instance_lock_folder.h), which decide, since no user can rename anything on the way to
// them, and, beside the logs, those that tools and packages of older builds look for, which may
// only refuse a run more. Each lock file holds the owner's process id, which older builds read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/instance_socket.h"
#include "model/lock_file.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// The lock file's name, in the instance lock folder and in the update package folder that
// start-up holds (log_folders.h).
inline constexpr std::string_view kLockFileName = ".lock";
inline constexpr std::string_view kLockFilePath = "/var/log/orvane/updatepackage/.lock";

enum class InstanceLock {
    Taken,
    AlreadyRunning,  // an update runs
    Refused          // whether one runs cannot be told, or the lock cannot be used
};

// What taking the lock found.
struct LockTaking {
    // The process id of the run whose lock this run took over, else 0.
    std::uint32_t stale_pid = 0;
    // AlreadyRunning: a line naming what runs ("" when nothing can be named); Refused: why.
    ConsoleText reason;
};

// Claims the places of the lock files as the run's own (own_files.h): no file that the command
// line names is written there. Called before the logger is set up.
void claim_instance_lock_places();

// Takes the lock; logs only (never writes to the console).
InstanceLock take_instance_lock(LockTaking& taking);

// The end of a run that took the lock: removes the deadline and the lock file, then frees the
// locks, so that a process that the run's programs left running holds no later run off.
void release_instance_lock();

// The steps that the front end waits for from now take at most `step_seconds`: records the
// run's deadline (kept when an earlier one is later). Nothing when this run holds no lock.
void record_run_deadline(std::uint64_t step_seconds);

// What a run holds while it runs.
struct RunLocks {
    UniqueFd front_end;  // never handed on
    UniqueFd lock_file;  // handed to the package's programs
    UniqueFd socket;
};

using SocketClaim = std::function<InstanceSocket(UniqueFd& socket, ConsoleText& root_holders)>;

// Exposed for tests: takes the locks of the lock file at `path` into `locks`, with `claim` for
// the instance socket; nothing is kept when the run is refused.
InstanceLock take_instance_lock_at(const LockPath& path, const SocketClaim& claim, RunLocks& locks, LockTaking& taking);

// What a run holds of both sets of lock files.
struct InstanceLocks {
    RunLocks deciding;  // the instance lock folder's, with nothing of the socket
    RunLocks beside_logs;
};

// Exposed for tests: takes the set at `deciding`, then the set at `beside_logs` with `claim` for
// the instance socket; a run refused by the second gives the first back (its lock file removed).
InstanceLock take_instance_locks_at(const LockPath& deciding, const LockPath& beside_logs, const SocketClaim& claim,
                                    InstanceLocks& locks, LockTaking& taking);

}  // namespace vk
