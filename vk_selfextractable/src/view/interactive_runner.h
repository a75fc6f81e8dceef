// How one action of an interactive update runs: on a worker thread of its own, with Ctrl-C
// intercepted and a progress dot every second on the console.
#pragma once

#include <optional>
#include <string>

#include "vk_action_invoker/vk_installation_phases_handler.h"

namespace vk {

// Runs the action `context_type` ("Inventory", "UnInstall", "PreInstall", "Execution" or
// "PostInstall"; any other text runs the execution) and blocks until it has ended, printing
// "." at once, one more each second and "." with a newline at the end. While it runs, Ctrl-C
// does not end the front end (the plug-ins still start with its default action); before and
// after, Ctrl-C ends the run as any interrupt does.
// No value when the worker thread could not be started ("Failed building the Runtime" is then
// on the console and in the logs).
std::optional<ActionResult> run_action_interactively(const std::string& context_type,
                                                     const std::string& extraction_folder, const ActionInvoker& invoker,
                                                     bool force);

// Tests only: makes the next worker threads fail to start (true) or start again (false).
void set_worker_start_failure(bool fail);

}  // namespace vk
