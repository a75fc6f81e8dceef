// The interactive update and the update-rollback command.
#pragma once

#include <cstdint>

#include "controller/controller.h"
#include "view/cli.h"

namespace vk {

// The update with its console dialogue; `loaded` is the dispatcher's controller record (the
// package description). Returns the run code.
std::uint8_t run_interactive_update(const CliOptions& options, const SelfExtractableController& loaded);

// "--urb"; returns the run code.
std::uint8_t run_update_rollback(const CliOptions& options);

}  // namespace vk
