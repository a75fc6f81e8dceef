// The abstract Unix socket names of the single instance. Every run binds the instance name, which
// packages of older builds hold alone, and a run name of its own under it (the instance name, a
// slash and its process id), so that runs that do not share the lock file (other mount
// namespaces on the same network) still see each other when a user holds the instance name.
// A name is judged by the user that created the socket bound to it, as the kernel tells it: a
// socket of root's refuses the run; one of another user is logged and refuses nothing (anyone may
// bind a name). Where the kernel does not tell (before Linux 5.3), the owner of the socket as a
// holder's descriptor shows it counts; where neither tells, the run is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/unix_sockets.h"
#include "vk_common_utility/text/console.h"

namespace vk {

inline constexpr std::string_view kInstanceSocketName = "Global\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806";

enum class InstanceSocket {
    Bound,        // `socket` holds the instance name
    HeldByUsers,  // only sockets of users other than root hold the name: not refused (logged)
    Refused       // a socket of root's or of an owner that cannot be told holds a name of the
                  // instance's, or a name cannot be bound (logged)
};

// Binds the run's own name (kept until the process ends) and the instance name, in a new socket
// kept in `socket`, and judges the other sockets bound to either kind of name. `root_holders`:
// the processes seen holding the sockets that refuse the run (holders_text), "" when none can be
// seen. A refused run gives its own name up.
InstanceSocket claim_instance_socket(UniqueFd& socket, ConsoleText& root_holders);

// Exposed for tests: the verdict on the sockets bound to names of the instance's other than this
// run's (`others`, none when the system does not list its sockets; other names are passed over)
// when `instance_name_bound` tells whether this run holds the instance name (logged).
InstanceSocket judge_instance_names(const std::optional<std::vector<BoundUnixSocket>>& others,
                                    bool instance_name_bound, ConsoleText& root_holders);

}  // namespace vk
