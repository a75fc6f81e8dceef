// Waiting for a started program with a deadline: its pipes drained meanwhile, its whole
// process group killed when the deadline passes.
#pragma once

#include <chrono>

#include "child_process.h"
#include "vk_action_invoker/vk_cmd_execute.h"

namespace vk::cmd_detail {

// Outcome 30 when the program ended before `deadline`, else 31 after the SIGKILL. Output and
// status are those collected; status 1 and no output when the status could not be had.
CommandOutput wait_and_collect(ChildProcess& child, std::chrono::steady_clock::time_point deadline);

// The deadline `timeout_seconds` after `start`, for any number of seconds.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point start,
                                                     std::uint64_t timeout_seconds);

}  // namespace vk::cmd_detail
