// The single-instance lock: an advisory lock on the lock file, held by every process of the run
// (the package's programs receive the locked file), an abstract Unix socket name that only one
// process can bind, and the owner's process id in the lock file for the messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vk_common_utility/unique_fd.h"

namespace vk {

inline constexpr std::string_view kLockFilePath = "/var/log/orvane/updatepackage/.lock";
inline constexpr std::string_view kInstanceSocketName = "Global\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806";

enum class InstanceLock { Taken, Refused };

// Takes the lock; logs only (never writes to the console). `stale_pid`: the process id of the
// run whose lock this run took over, else 0.
InstanceLock take_instance_lock(std::uint32_t& stale_pid);

// The end of a run that took the lock: removes the lock file, then frees the lock, so that a
// process that the run's programs left running holds no later run off.
void release_instance_lock();

// Exposed for tests: takes the lock of the lock file at `path`, replacing a broken one; the
// locked descriptor, or an invalid one when a live run holds the lock or the file cannot be
// used.
UniqueFd take_lock_file(const std::string& path, std::uint32_t& stale_pid);

}  // namespace vk
