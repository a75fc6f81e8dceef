// The tree removal with the mount ids taken from elsewhere: a test stands in for a system whose
// kernel does not tell them for some or all folders.
#pragma once

#include <functional>
#include <string>

#include "vk_common_utility/files/remove_tree.h"

namespace vk {

// The mount id of what is open on the descriptor; -1 when it cannot be told.
using MountIdSource = std::function<int(int fd)>;

TreeRemoval remove_folder_tree_with(const std::string& path, const MountIdSource& mount_id,
                                    const FolderEntered& entered = nullptr);

}  // namespace vk
