// Whether the framework runs the package's rollback program after an applied update.
#pragma once

#include "controller/controller.h"

namespace vk {

// Decides, after an execution in which a device was updated, whether the framework must run
// "UpdRollBack"; when so writes "UpdRollBack.lst" from payload_files and runs it. Does
// nothing for a package staged on the BMC. The rollback program's outcome is only logged; false
// when the rollback folder could not be moved up or the tree it leaves is refused (told on the
// console; nothing of it ran), which fails the run.
bool isRollbackSupported(const SelfExtractableController& controller);

// The same with the server generation given instead of asked from the BMC.
bool decide_framework_rollback(const SelfExtractableController& controller, bool tierf_or_higher);

}  // namespace vk
