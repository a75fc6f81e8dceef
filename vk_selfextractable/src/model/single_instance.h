// The single-instance lock: an advisory lock on the lock file, held by every process of the run
// (the package's programs receive the locked file), an abstract Unix socket name that only one
// process can bind, and the owner's process id in the lock file for the messages. A lock that
// processes a killed run left hold refuses later runs only until the run's deadline
// (run_deadline.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vk_common_utility/console.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {

inline constexpr std::string_view kLockFilePath = "/var/log/orvane/updatepackage/.lock";

enum class InstanceLock { Taken, Refused };

// What taking the lock found.
struct LockTaking {
    // The process id of the run whose lock this run took over, else 0.
    std::uint32_t stale_pid = 0;
    // When a live run refused this one: the processes seen holding its lock (holders_text), ""
    // when none can be seen.
    ConsoleText holders;
};

// Takes the lock; logs only (never writes to the console).
InstanceLock take_instance_lock(LockTaking& taking);

// The end of a run that took the lock: removes the deadline and the lock file, then frees the
// lock, so that a process that the run's programs left running holds no later run off.
void release_instance_lock();

// The run's plug-in steps that are left take at most `plugin_seconds` from now: records the
// run's deadline (kept when an earlier one is later). Nothing when this run holds no lock.
void record_run_deadline(std::uint64_t plugin_seconds);

// Exposed for tests: takes the lock of the lock file at `path`, replacing a broken one and one
// held past its run's deadline; the locked descriptor, or an invalid one when a live run holds
// the lock or the file cannot be used.
UniqueFd take_lock_file(const std::string& path, LockTaking& taking);

// Exposed for tests: the lock under which a run replaces the lock file at `path`, so that no run
// removes a file that another run has put there meanwhile; invalid (logged) when it cannot be
// taken in time.
UniqueFd take_replacement_lock(const std::string& path);

}  // namespace vk
