// Runs one of the system's own tools (never a plug-in) and captures what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vk_action_invoker/vk_cmd_execute.h"

namespace vk::cmd_detail {

// Starts argv[0] as found on the search path, in the current folder, with the unchanged
// environment; waits at most `timeout_seconds`. Outcome and status as execute_command's.
CommandOutput run_system_tool(const std::vector<std::string>& argv, std::uint64_t timeout_seconds);

}  // namespace vk::cmd_detail
