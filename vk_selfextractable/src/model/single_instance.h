// The single-instance lock: a lock file holding the owner's process id, and an abstract
// Unix socket name that only one process can bind.
#pragma once

#include <cstdint>
#include <string_view>

namespace vk {

inline constexpr std::string_view kLockFilePath = "/var/log/orvane/updatepackage/.lock";
inline constexpr std::string_view kInstanceSocketName = "Global\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806";

enum class InstanceLock { Taken, Refused };

// Takes the lock; logs only (never writes to the console). `stale_pid`: the process id of the
// stale lock that was replaced on the way, else 0.
InstanceLock take_instance_lock(std::uint32_t& stale_pid);

}  // namespace vk
