// Hand-over of a post-quantum signed package to the BMC, which verifies and applies it.
#pragma once

#include <string>
#include <vector>

#include "vk_action_invoker/vk_execution_module.h"

namespace vk {

// Stages the package of the extraction folder on the BMC and writes the execution-result
// document result_file ("Output.xml" when empty). The result's code is 0 when staged, else 1;
// staging sets group.execution_ret_code to 30 and the logger's staged_on_bmc flag.
ExecutionResult execute_redfish_staging(ExecutionGroup& group, const std::string& extraction_folder,
                                        const std::string& result_file,
                                        const std::vector<MatchedDevice>& matched_devices,
                                        const std::string& component_type);

}  // namespace vk
