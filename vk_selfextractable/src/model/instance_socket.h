// The abstract Unix socket name of the single instance: packages of older builds hold only it
// and their process id, so a name held by root still refuses a run. A name that only processes
// that are not root hold refuses nothing (anyone may bind it); one whose holder cannot be seen
// (another pid namespace) still refuses.
#pragma once

#include <string>
#include <string_view>

#include "vk_common_utility/console.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {

inline constexpr std::string_view kInstanceSocketName = "Global\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806";

enum class InstanceSocket {
    Bound,        // `socket` holds the name
    HeldByUsers,  // only processes that are not root hold it: not refused (logged)
    Refused       // root holds it, or its holder cannot be seen, or it cannot be bound (logged)
};

// Binds the name to a new socket kept in `socket`. `root_holders`: the root processes seen
// holding the name when they refuse the run (holders_text).
InstanceSocket claim_instance_socket(UniqueFd& socket, ConsoleText& root_holders);

}  // namespace vk
