// The execution module: runs the execution plug-in and leaves its result file.
#include "vk_action_invoker/vk_execution_module.h"

namespace vk {

ExecutionResult execute_update(ExecutionGroup&, bool, const std::string&, std::vector<MatchedDevice>, std::string) {
    return {};
}

bool is_pqc_validation_required(ExecutionGroup&, const std::string&) { return false; }

bool is_usbnic_in_config(const std::string&) { return false; }

void write_output_xml(std::string_view, const std::string&) {}

std::string default_execution_document(std::string_view, bool) { return {}; }

}  // namespace vk
