// The run of the rollback program with the time-out given by the caller. The command itself
// always passes kFrameworkRollbackTimeoutSeconds; tests pass a short one.
#pragma once

#include <cstdint>
#include <string>

namespace vk {

std::uint8_t run_framework_rollback_within(const std::string& folder, std::uint64_t timeout_seconds);

}  // namespace vk
