// The silent update ("-q"): the whole update without a question to the user.
#pragma once

#include <cstdint>

#include "view/cli.h"

namespace vk {

// Returns the run code; the end of the run maps it to the exit code.
std::uint8_t execute_in_silentmode(const CliOptions& options);

}  // namespace vk
