// The update flows and the commands that hand over to them.
#pragma once

#include <cstdint>

#include "view/cli.h"

namespace vk {

std::uint8_t run_interactive_update(const CliOptions& options);
std::uint8_t run_update_rollback(const CliOptions& options);

}  // namespace vk
