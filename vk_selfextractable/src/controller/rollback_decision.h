// Whether the framework runs the package's rollback program after an applied update.
#pragma once

#include "controller/controller.h"

namespace vk {

// Decides, after an execution in which a device was updated, whether the framework must run
// "UpdRollBack"; when so writes "UpdRollBack.lst" from payload_files and runs it. Does
// nothing for a package staged on the BMC. The outcome is only logged.
void isRollbackSupported(const SelfExtractableController& controller);

// The same with the server generation given instead of asked from the BMC.
void decide_framework_rollback(const SelfExtractableController& controller, bool tierf_or_higher);

}  // namespace vk
