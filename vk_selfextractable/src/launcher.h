// The run from start-up to the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

// Standard descriptors 0-2 reopened on /dev/null when closed; SIGPIPE ignored; SIGINT, SIGTERM
// and SIGHUP recorded, so they end the run through its end, unless the caller ignored them
// (vk_common_utility/signals/end_signal.h).
void prepare_process();

// The whole run; the result is the process exit status.
std::uint8_t run_package(const std::vector<std::string>& arguments);

}  // namespace vk
