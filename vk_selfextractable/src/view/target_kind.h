// What stands where --extract is to make or take its folder, when that is no folder.
#pragma once

#include <optional>
#include <string>

#include "vk_common_utility/text/console.h"

namespace vk {

// The line that tells the administrator what stands at `path`, or at the folder above it where
// the path stops leading to a folder (a file in "FILE/sub"), when that is something other than a
// folder: a file, a FIFO, a socket, a device, a symbolic link (one that leads nowhere too).
// Nothing when a folder stands there, or when nothing on the path can be looked at.
std::optional<ConsoleText> not_a_folder_line(const std::string& path);

}  // namespace vk
