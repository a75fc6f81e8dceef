// Command dispatch: option combination rules, side commands and the hand-over to the
// silent or interactive update.
#pragma once

#include <cstdint>

#include "view/cli.h"

namespace vk {

std::uint8_t launch_start_screen_cli(const CliOptions& options);
void print_usage();

}  // namespace vk
