// A build stops between two blocks once a signal that ends the process was recorded (when the
// program installed the end-signal handlers): its partial package is then removed like that of
// any failed build.
#pragma once

#include <string>

#include "vk_common_utility/signals/end_signal.h"

namespace vk::tools::detail {

// True, with the reason in `error`, when the build is to stop.
inline bool build_stops(std::string& error) {
    if (!forward_work_stops()) return false;
    error = "stopped by signal " + std::to_string(end_signal());
    return true;
}

}  // namespace vk::tools::detail
