// The execution module: runs the execution plug-in and leaves its result file.
#include "vk_action_invoker/vk_execution_module.h"

#include <sys/wait.h>

#include <filesystem>

#include "redfish_staging.h"
#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_action_invoker/vk_inventory_module.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Read from the extraction folder to look for the USB_NIC word.
constexpr char kConfigXmlName[] = "config.xml";
// Searched for in config.xml's bytes read as UTF-16 text.
constexpr char kUsbNicWord[] = "USB_NIC";
// Result code for failures before the plug-in runs or after it fails to start; once it runs, its
// own exit code replaces this.
constexpr std::uint8_t kFailureCode = 1;

// Where the command line came from.
enum class CommandSource { Passthrough, InstallPath, Configuration };

struct Command {
    std::string line;
    std::string result_file;
    // Only the Configuration route carries a result_file and may have a cut redirect.
    CommandSource source = CommandSource::Configuration;
    bool cut = false;  // a redirect token was cut off: the output goes to result_file
};

// Priority is pass-through, then install-path command, then the configuration's command line;
// selective update arguments are appended on every route. E.g. start file "run.sh" with
// pass-through "-q" gives "run.sh -q".
Command choose_command(const ExecutionGroup& group, const KevPlugin& plugin, bool force) {
    Command command;
    if (!group.update_passthrough.empty()) {
        command.line = plugin.start_file + " " + group.update_passthrough;
        command.source = CommandSource::Passthrough;
        VK_LOG(DebugLog, "Pass through is enabled. {}", PackageText(command.line));
    } else if (!group.install_path_command.empty()) {
        command.line = group.install_path_command;
        command.source = CommandSource::InstallPath;
        VK_LOG(DebugLog, "exec_command");
    } else {
        // force picks the force variant; each variant pairs a command line with its result file
        // name.
        const auto& variant = force ? plugin.cliforce_to_file : plugin.cli_to_file;
        command.line = variant.first;
        command.result_file = variant.second;
        command.cut = cut_at_redirect(command.line, group.update_redirect_tokens);
    }
    if (!group.selective_update_args.empty()) {
        command.line += " " + group.selective_update_args;
    }
    return command;
}

// The CLI timeout can only raise the plug-in's timeout: plug-in 600 with CLI 900 gives 900, with
// CLI 300 it stays 600.
std::uint64_t update_timeout(const ExecutionGroup& group, const KevPlugin& plugin) {
    std::uint64_t timeout = plugin.timeout;
    if (group.cli_update_timeout_set) {
        if (group.cli_update_timeout > timeout) {
            timeout = group.cli_update_timeout;
            VK_LOG(DebugLog,
                   "Cli configured update timeout is greater than QBX update timeout, thus override with cli update "
                   "timeout {}",
                   timeout);
        } else {
            VK_LOG(DebugLog,
                   "Cli configured update timeout is less than QBX update timeout, thus ignore cli update timeout and "
                   "consider "
                   "QBX update timeout {}",
                   timeout);
        }
    }
    return timeout;
}

void write_redirected_output(const std::string& file_name, const std::string& text) {
    if (const std::string failure = write_regular_file(file_name, text, kDocumentFileMode); !failure.empty()) {
        VK_LOG(DebugLog, "Write to {} file failed: {}", PackageText(file_name), PackageText(failure));
    }
}

// False for a program ended by a signal, even though its status may hold zero bits.
bool exited_with_zero(std::int32_t status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Runs the chosen command line and turns the run into the module's result.
ExecutionResult run_plugin(ExecutionGroup& group, const Command& command, const KevPlugin& plugin,
                           const std::string& extraction_folder, std::uint64_t timeout) {
    // result_file starts empty on the pass-through and install-path routes.
    ExecutionResult result{std::string(), command.result_file, kFailureCode};
    const CommandOutput output = execute_command(command.line, extraction_folder, timeout);
    // Set from the runner's outcome on every path, including time-out and start failure.
    group.execution_ret_code = output.outcome;
    VK_LOG(DebugLog, "IE Exit Code: {}", PackageText(exit_status_text(output.status)));
    // The exit code is taken from the status whatever the outcome.
    result.code = static_cast<std::uint8_t>(exit_code_of_status(output.status));

    // Output is made valid UTF-8 before it enters any message or document.
    const std::string text = to_valid_utf8(output.std_out);
    std::string status_text =
        fmt::format("Return code: {}\t,IE Exit code: {}", output.outcome, exit_status_text(output.status));
    if (!text.empty()) {
        status_text += "\tResultant String: " + text;
    }
    // Output goes to the result file only when a redirect was cut off and the plug-in printed
    // something.
    if (!text.empty() && command.cut) {
        write_redirected_output(command.result_file, text);
    }

    if (output.outcome == kCmdOutcomeRan) {
        VK_LOG(DebugLog, "Update Success");
        // On the configuration route the plug-in writes its own result file; only the status text
        // is returned.
        if (command.source == CommandSource::Configuration) {
            result.message = status_text;
        } else {
            // A plug-in that failed must not leave a document that reads as a success.
            const std::string document =
                text.empty() ? default_execution_document(status_text, exited_with_zero(output.status)) : text;
            write_output_xml(document, std::string(kExecutionOutputName));
            // result_file is empty on these routes, so it becomes just kExecutionOutputName.
            result.result_file += kExecutionOutputName;
            // The same document also goes under the configuration's result file name.
            write_output_xml(document, plugin.cli_to_file.second);
            result.message = document;
        }
    } else if (output.outcome == kCmdOutcomeTimedOut) {
        VK_LOG(DebugLog, "Execution Timedout");
        VK_LOG(SupportLog, "Invenotry Execution Timedout");
    } else {
        VK_LOG(DebugLog, "ExecCmd returned Error");
    }
    return result;
}

}  // namespace

// The result attribute reads "true" only when succeeded.
std::string default_execution_document(std::string_view status_text, bool succeeded) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><TQXExecution lang=\"en\"><SPStatus result = \"{}\"><Message "
        "id=\"0\">\"Update Execution: {}\"</Message></SPStatus></TQXExecution>",
        succeeded ? "true" : "false", status_text);
}

// Stores package.xml in group.package_xml when it parses. On a read failure the previous
// package_xml is kept and still scanned. Returns true at the first package device that requires
// PQC validation.
bool is_pqc_validation_required(ExecutionGroup& group, const std::string& extraction_folder) {
    auto package = read_package_xml_file(extraction_folder + "/package.xml");
    if (!package) {
        VK_LOG(DebugLog, "Failed to open file with error {}", PackageText(package.error().description));
    } else {
        group.package_xml = std::move(package).value();
    }
    for (const SupportedDevice& device : group.package_xml.supported_devices) {
        const bool required = device.payload_image->pqc_validation_required;
        VK_LOG(DebugLog, "PQC propagation check: img.pqc_validation_required={}", required);
        if (required) {
            return true;
        }
    }
    return false;
}

bool is_usbnic_in_config(const std::string& extraction_folder) {
    const std::string path = extraction_folder + "/" + kConfigXmlName;
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, means no USB_NIC.
    if (!std::filesystem::exists(path, ec)) {
        VK_LOG(DebugLog, "config.xml not found at {}", PackageText(path));
        return false;
    }
    std::string bytes;
    int error_number = 0;
    const BoundedRead read = read_file_bounded(path, bytes, error_number);
    if (read == BoundedRead::TooLarge) VK_LOG(DebugLog, "{}", PackageText(document_too_large_text(path)));
    // A file that is too large or unreadable also means no USB_NIC.
    return read == BoundedRead::Ok && utf16_holds_word(bytes, kUsbNicWord);
}

void write_output_xml(std::string_view text, const std::string& file_name) {
    VK_LOG(DebugLog, "The Output file is: {}", PackageText(file_name));
    VK_LOG(DebugLog, "The message string is: ");
    VK_LOG(DebugLog, "{}", PackageText(text));
    if (const std::string failure = write_regular_file(file_name, text, kDocumentFileMode); !failure.empty()) {
        VK_LOG(DebugLog, "Write to Output.xml file failed: {}", PackageText(failure));
    }
}

ExecutionResult execute_update(ExecutionGroup& group, bool force, const std::string& extraction_folder,
                               const std::vector<MatchedDevice>& matched_devices, const std::string& component_type) {
    // Without a parsed KEVConfig.xml, the result has code 1, no result file, and neither the PQC
    // nor the USB_NIC check runs.
    auto config = read_kevconfig_xml(extraction_folder);
    if (!config) {
        VK_LOG(DebugLog, "Parsing KEVConfig.xml Failed");
        return ExecutionResult{std::string(), std::string(), kFailureCode};
    }
    VK_LOG(DebugLog, "Parsing KEVConfig.xml Success");
    const KevPlugin& plugin = config.value().execution;
    // The command is chosen before the PQC check, so staging receives the configuration route's
    // result file, or an empty one on the other routes.
    const Command command = choose_command(group, plugin, force);
    const std::uint64_t timeout = update_timeout(group, plugin);

    const bool pqc_required = is_pqc_validation_required(group, extraction_folder);
    const bool usbnic_configured = is_usbnic_in_config(extraction_folder);
    // Only a PQC package without USB_NIC goes to Redfish staging; the plug-in is then not run at
    // all.
    if (pqc_required && !usbnic_configured) {
        VK_LOG(DebugLog, "PQC validation required and USB_NIC not in config.xml, skipping exec command");
        return execute_redfish_staging(group, extraction_folder, command.result_file, matched_devices, component_type);
    }
    VK_LOG(DebugLog, "is_pqc_validation_required(): {}, self.is_usbnic_in_config(extraction_path): {}", pqc_required,
           usbnic_configured);
    VK_LOG(DebugLog, "exec_command : {}", PackageText(command.line));
    // An empty command line fails with code 1 before any process is started.
    if (command.line.empty()) {
        return ExecutionResult{std::string(), command.result_file, kFailureCode};
    }
    return run_plugin(group, command, plugin, extraction_folder, timeout);
}

}  // namespace vk
