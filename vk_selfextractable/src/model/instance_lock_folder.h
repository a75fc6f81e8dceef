// The folder of the lock that decides whether an update runs. It stands at a fixed place on the
// root file system that is reached only through folders in which no one but root can rename
// anything (resolve_root_folder()), so that every run of root's on the machine, in whatever
// network, pid or time namespace shares the file system, finds the same lock there, whatever a
// user renames elsewhere: a member of the group that may write /var/log can rename
// /var/log/orvane away from under a running update, but nothing on the way to this folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

inline constexpr std::string_view kInstanceLockFolder = "/var/lib/orvane/updatepackage";
// The mode of the folders made on the way (the process's file-creation mask applies).
inline constexpr mode_t kInstanceLockFolderMode = 0755;

struct InstanceLockFolder {
    UniqueFd folder;     // held when it can be used
    std::string reason;  // why it cannot, naming the path
};

// Reaches the folder at `path` (made, with the folders above it, where missing) and holds it: it
// must be root's and written by root alone, and so must be every folder on the way but the
// sticky ones.
InstanceLockFolder reach_instance_lock_folder(const std::string& path = std::string(kInstanceLockFolder));

}  // namespace vk
