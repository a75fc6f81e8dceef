// Clean-up of a view before it returns, the reboot, and removal of the temporary folder.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"

namespace vk {

// Removes the temporary folder for codes 2, 6 and 14 and starts the reboot for 6 (release
// build); returns the code, 1 when the reboot could not be started.
std::uint8_t cleanup_n_exit(SelfExtractableController& controller, std::uint8_t code);

// Leaves the run's folder for "/" before the folder is removed: the run never goes back to the
// folder it was started in.
void leave_run_folder();
// Removes the run's extraction folder (run_folder()) with everything in it, through its
// descriptor; never fails towards the caller.
void delete_tmp_folder();

}  // namespace vk
