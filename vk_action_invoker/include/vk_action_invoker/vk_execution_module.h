// The execution module: runs the package's execution plug-in (or hands a post-quantum
// signed package to the BMC) and leaves an execution-result file in the working folder,
// which is the extraction folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vk_action_invoker/vk_validation_module.h"
#include "vk_context_evaluator/package_update_elements.h"

namespace vk {

// The execution fields of the action invoker that the module reads and writes.
struct ExecutionGroup {
    PackageXml package_xml;             // replaced by the package description read from the folder
    std::string update_passthrough;     // "--passthrough=" text for the execution plug-in
    std::string selective_update_args;  // appended to the command line when not empty
    std::string install_path_command;   // command line built for "--installpath="
    std::vector<std::string> update_redirect_tokens{">", ">>", "|"};
    std::uint64_t cli_update_timeout = 0;  // seconds
    bool cli_update_timeout_set = false;
    // Written: the runner's outcome code (30, 31, 35); 30 also after a successful staging.
    std::uint32_t execution_ret_code = 0;
};

struct ExecutionResult {
    std::string message;      // empty on failure
    std::string result_file;  // relative to the working folder; may be empty
    std::uint8_t code = 1;    // the plug-in's exit code when it exited normally, else 1
};

// The file written on the pass-through and install-path routes.
inline constexpr std::string_view kExecutionOutputName = "Output.xml";

// Runs the "Execution" action. force selects the configuration's forced command line;
// matched_devices and component_type are used only when the package is staged on the BMC.
ExecutionResult execute_update(ExecutionGroup& group, bool force, const std::string& extraction_folder,
                               const std::vector<MatchedDevice>& matched_devices, const std::string& component_type);

// Re-reads package.xml of the folder into group.package_xml (kept on failure); true when a
// supported device's payload image requires post-quantum signature validation.
bool is_pqc_validation_required(ExecutionGroup& group, const std::string& extraction_folder);

// True when config.xml of the folder names "USB_NIC" (UTF-16 text, any letter case).
bool is_usbnic_in_config(const std::string& extraction_folder);

// Writes text to file_name in the working folder (created or truncated); silent when the
// file cannot be created.
void write_output_xml(std::string_view text, const std::string& file_name);

// The one-line execution document written when a pass-through or install-path plug-in
// printed nothing; `succeeded` is whether the plug-in exited with status 0.
std::string default_execution_document(std::string_view status_text, bool succeeded);

}  // namespace vk
