// Hand-over of a post-quantum signed package to the BMC. The archive builder and the
// install follow-up are not part of this build yet: the step brings up the Redfish library
// through its flat entries as far as they go, logs what each answers, takes down what it
// brought up, and reports the package as not staged.
#pragma once

#include <string>

#include "vk_action_invoker/vk_execution_module.h"

namespace vk {

// result_file is the execution-result file name chosen by the execution module; it is
// returned unchanged. Never stages today; group.execution_ret_code is left as it is.
ExecutionResult execute_redfish_staging(ExecutionGroup& group, const std::string& extraction_folder,
                                        const std::string& result_file);

}  // namespace vk
