// The inventory module: runs the inventory plug-in and completes its document as sp_inv.xml.
#include "vk_action_invoker/vk_inventory_module.h"

#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "os_identity.h"
#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_context_evaluator/debug_format.h"
#include "vk_context_evaluator/inventory.h"
#include "vk_context_evaluator/smbios_inventory.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"
#include "xml_stream_writer.h"

namespace vk {
namespace {

// This file is generated and read by a bare name, not under the extraction folder.
constexpr char kSmbiosInventoryName[] = "smbios_inv.xml";
constexpr char kPassthroughDocumentName[] = "Output.xml";
// Output of fewer characters is neither written to the redirect document nor added to the status
// message; a single character, for example, is dropped.
constexpr std::size_t kShortestUsableOutput = 2;

// What the plug-in run produced: result message, document name, failure flag.
struct RunState {
    std::string message;
    std::string document;
    bool failed = false;
};

// Falls back to UNKNOWN when package.xml cannot be read. The component-type tests in judge_run and
// complete_inventory then match none of their named types.
std::string component_type_of(const std::string& folder) {
    auto package = read_package_xml_file(folder + "/package.xml");
    return package ? package.value().component_type : std::string("UNKNOWN");
}

// Regenerates the SMBIOS inventory on each call. An unreadable result gives default-constructed
// information, and bios_entry then writes unknown for an empty version.
SMBIOSInformation smbios_identity() {
    generate_smbios_inventory();
    auto smbios = read_smbios_inventory_xml_file(kSmbiosInventoryName);
    return smbios ? smbios.value() : SMBIOSInformation{};
}

// The command line and document name of the run; `cut` tells whether a redirect was emulated.
std::string build_command(const InventoryGroup& invoker, const KevPlugin& plugin, RunState& state, bool& cut) {
    // With passthrough the document name is left as it was, which is empty for the fresh RunState
    // of collect_inventory, until judge_run names Output.xml after a normal run.
    cut = false;
    if (!invoker.inventory_passthrough.empty()) {
        std::string command = plugin.start_file + " " + invoker.inventory_passthrough;
        VK_LOG(DebugLog, "Pass through is enabled. {}", PackageText(command));
        return command;
    }
    // The configured pair gives the command line and the name of the document the plug-in writes.
    // cut_at_redirect may shorten the command, and its answer tells judge_run to write the output
    // to that document itself.
    std::string command = plugin.cli_to_file.first;
    cut = cut_at_redirect(command, invoker.inventory_redirect_tokens);
    state.document = plugin.cli_to_file.second;
    VK_LOG(DebugLog, "Pass through is not enabled. {} {}", PackageText(command), PackageText(state.document));
    return command;
}

std::uint64_t inventory_timeout(const InventoryGroup& invoker, const KevPlugin& plugin) {
    std::uint64_t timeout = plugin.timeout;
    if (invoker.cli_inventory_timeout_set) {
        if (invoker.cli_inventory_timeout > timeout) {
            timeout = invoker.cli_inventory_timeout;
            VK_LOG(DebugLog,
                   "Cli configured inv timeout is greater than QBX inv timeout, thus override with cli inv timeout {}",
                   timeout);
        } else {
            VK_LOG(DebugLog,
                   "Cli configured inv timeout is less than QBX inv timeout, thus ignore cli inv timeout and consider "
                   "QBX inv timeout {}",
                   timeout);
        }
    }
    return timeout;
}

// Steps after the plug-in ran: the status message, the emulated redirect and the failure flag.
void judge_run(InventoryGroup& invoker, const CommandOutput& output, const std::string& component_type,
               bool passthrough, bool cut, RunState& state) {
    // Output is made valid UTF-8 before it is written or logged.
    const std::string text = to_valid_utf8(output.std_out);
    std::string status_message =
        fmt::format("Return code: {}\tExit code: {}", output.outcome, exit_status_text(output.status));
    if (text.size() >= kShortestUsableOutput) {
        if (cut) {
            if (const std::string failure = write_regular_file(state.document, text, kDocumentFileMode);
                !failure.empty()) {
                VK_LOG(DebugLog, "Write to {} file failed: {}", PackageText(state.document), PackageText(failure));
            }
        }
        status_message += "\tResultant String: " + text;
    }
    // Nonzero low seven bits of the wait status mean the plug-in was ended by a signal. That alone
    // marks the run failed and skips the exit-code tests.
    if ((output.status & 0x7F) != 0) {
        state.failed = true;
    } else {
        const int exit_code = exit_code_of_status(output.status);
        if (passthrough) {
            VK_LOG(DebugLog, "Passthrough Exit Code : {}", exit_code);
        } else if ((component_type == "DRVR" || component_type == "APAC") && exit_code == 1) {
            VK_LOG(DebugLog, "inventory Exit Code : Partial Failure {}", exit_code);
        } else {
            // Otherwise success depends only on the document existing. The error code keeps exists
            // from throwing, and a failed check counts as a missing document; the name is
            // relative, so it is looked up in the current directory.
            std::error_code ec;
            state.failed = !std::filesystem::exists(state.document, ec);
            if (state.failed) {
                invoker.inventory_ret_code = 1;
            }
            VK_LOG(DebugLog, "Inventory Exit Code : {}", state.failed ? 1 : 0);
        }
    }
    VK_LOG(DebugLog, "{}", PackageText(status_message));

    // Only a normal run fills the message and, in passthrough mode, names the document. After a
    // time-out or any other outcome the message stays empty.
    if (output.outcome == kCmdOutcomeRan) {
        VK_LOG(DebugLog, "Inventory success. Populating the data");
        if (!passthrough) {
            state.message = status_message;
            return;
        }
        // Empty passthrough output is replaced by a default document built around the status
        // message, so Output.xml is never written empty.
        const std::string document = text.empty() ? default_inventory_document(status_message) : text;
        VK_LOG(DebugLog, "The Output file is: {}", OwnText(kPassthroughDocumentName));
        VK_LOG(DebugLog, "The message string is: ");
        VK_LOG(DebugLog, "{}", PackageLines(document));
        if (const std::string failure = write_regular_file(kPassthroughDocumentName, document, kDocumentFileMode);
            !failure.empty()) {
            VK_LOG(DebugLog, "Write to Output.xml file failed: {}", PackageText(failure));
        }
        // The document is named Output.xml even when writing it failed.
        state.document = kPassthroughDocumentName;
        state.message = document;
    } else if (output.outcome == kCmdOutcomeTimedOut) {
        VK_LOG(DebugLog, "Inventory Timedout");
    }
}

// Runs the plug-in and judges its run; without a usable configuration or command line no
// plug-in runs and the failure flag is set.
void run_plugin(InventoryGroup& invoker, const std::string& folder, const std::string& component_type,
                RunState& state) {
    // Both early returns set the failure flag without running anything and leave the return code
    // in the invoker as it was.
    auto config = read_kevconfig_xml(folder);
    if (!config) {
        VK_LOG(DebugLog, "Parsing KEVConfig.xml");
        state.failed = true;
        return;
    }
    VK_LOG(DebugLog, "Parsing KEVConfig.xml Success");
    VK_LOG(DebugLog, "KEVConfig file is valid");
    const KevPlugin& plugin = config.value().inventory;
    bool cut = false;
    const std::string command = build_command(invoker, plugin, state, cut);
    const std::uint64_t timeout = inventory_timeout(invoker, plugin);
    VK_LOG(DebugLog, "{}", PackageText(command));
    if (command.empty()) {
        VK_LOG(DebugLog, "Inv xml not Found");
        state.failed = true;
        return;
    }
    const CommandOutput output = execute_command(command, folder, timeout);
    // The command outcome is stored first; judge_run may then overwrite it with 1 when the
    // document is missing.
    invoker.inventory_ret_code = output.outcome;
    judge_run(invoker, output, component_type, !invoker.inventory_passthrough.empty(), cut, state);
}

std::string os_entry() {
    const OsIdentity os = identify_operating_system();
    // Each value goes through xml_attribute_value before it is placed inside the quoted attribute.
    return fmt::format("<OperatingSystem osVendor=\"{}\" osArch=\"{}\" osMajorVersion=\"{}\"/>",
                       xml_attribute_value(os.name), xml_attribute_value(os.bitness), xml_attribute_value(os.version));
}

// An empty version becomes the literal unknown; otherwise it is escaped like the other attribute
// values.
std::string bios_entry(const std::string& bios_version) {
    return fmt::format(
        "<Device componentID=\"159\" display=\"BIOS\"><Display>\"BIOS\"</Display><Application componentType=\"BIOS\" "
        "version=\"{}\" display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device>",
        bios_version.empty() ? std::string("unknown") : xml_attribute_value(bios_version));
}

// Adds the system, operating-system and BIOS entries; false (with the run's end) when an
// inventory without devices fails the run.
bool complete_inventory(InventoryGroup& invoker, const InventoryXml& inventory, const std::string& component_type,
                        const RunState& state) {
    // The source of the next insertion: the plug-in's document until sp_inv.xml was written.
    std::string source = state.document;
    // An inventory without devices gets a system entry from SMBIOS. It is still accepted for BIOS
    // packages or when the run has already failed, and otherwise fails with return code 1.
    if (inventory.devices.empty()) {
        const std::string system =
            "<System systemID=\"" + xml_attribute_value(smbios_identity().system_id) + "\"></System>";
        // When this insertion reports false, the following insertions work on sp_inv.xml instead
        // of the plug-in's document.
        if (!insert_before_inventory_end(system, source)) {
            source = std::string(kSpInventoryName);
        }
        if (component_type != "BIOS" && !state.failed) {
            invoker.inventory_ret_code = 1;
            VK_LOG(PackageAndDebug, "Inventory collection failed: No devices found in inventory XML");
            return false;
        }
    }
    if (!inventory.operating_systems.empty()) {
        VK_LOG(DebugLog, "Cannot write the Os info as data is already present");
        if (source == state.document) {
            // sp_inv.xml is the plug-in's document as it stands.
            insert_before_inventory_end("", source);
        }
    } else {
        VK_LOG(DebugLog, "write the Os info");
        insert_before_inventory_end(os_entry(), source);
    }

    // The break leaves only the application loop; the outer loop goes on, but has_bios stays true.
    bool has_bios = false;
    for (const InventoryDevice& device : inventory.devices) {
        for (const InventoryApplication& application : device.applications) {
            if (application.component_type == "BIOS") {
                VK_LOG(DebugLog, "BIOS info is populated");
                has_bios = true;
                break;
            }
        }
    }
    // The flag is only raised here. Once any application sets it, it stays set, and an earlier
    // true skips the scan.
    if (!invoker.tpm_impact_found) {
        for (const InventoryDevice& device : inventory.devices) {
            for (const InventoryApplication& application : device.applications) {
                invoker.tpm_impact_found = invoker.tpm_impact_found || application.impacts_tpm_measurements;
            }
        }
    }
    if (!has_bios) {
        // The BIOS entry always goes into sp_inv.xml, with the version read from a fresh SMBIOS
        // inventory.
        insert_before_inventory_end(bios_entry(smbios_identity().bios_version), std::string(kSpInventoryName));
    }
    return true;
}

// The run's triple in the diagnostic form: ("message", "document", flag).
std::string temp_xml_data_text(const RunState& state) {
    // The text is used only for the debug log in collect_inventory.
    DebugWriter writer(DebugLayout::SingleLine);
    writer.begin_tuple().element();
    write_value(writer, state.message);
    writer.element();
    write_value(writer, state.document);
    writer.element();
    write_value(writer, state.failed);
    writer.end_tuple();
    return writer.take();
}

}  // namespace

// The component type is read before the plug-in runs because judge_run and complete_inventory test
// it. The document named by the run is parsed afterwards, and an unreadable document is replaced
// by the default inventory.
InventoryResult collect_inventory(InventoryGroup& invoker, const std::string& extraction_folder) {
    const std::string component_type = component_type_of(extraction_folder);
    RunState state;
    run_plugin(invoker, extraction_folder, component_type, state);
    VK_LOG(DebugLog, "temp_xml_data : {}", PackageLines(temp_xml_data_text(state)));

    auto read = read_inventory_xml_file(state.document);
    if (read) {
        VK_LOG(DebugLog, "Parsed inv.xml file");
    } else {
        VK_LOG(DebugLog, "Failed to open inv.xml file");
    }
    const InventoryXml inventory = read ? std::move(read).value() : InventoryXml::default_value();

    // A status without a result fails with code 1, and nothing is added to sp_inv.xml. The first
    // status message, if any, replaces the run's message.
    if (!inventory.status.result) {
        invoker.inventory_ret_code = 1;
        if (!inventory.status.messages.empty()) {
            state.message = inventory.status.messages.front().text;
            VK_LOG(PackageLog, "{}", PackageText(state.message));
            VK_LOG(DebugLog, "{}", PackageText(state.message));
        }
        return {state.message, 1};
    }

    // Read a second time for the logs: what refuses it was logged by the first read.
    std::string document_text;
    int error_number = 0;
    // The error number is not consulted; whatever text was read is logged and appended to the
    // inventory text.
    read_file_bounded(extraction_folder + "/" + state.document, document_text, error_number);
    const ConsoleText logged = document_log_text(document_text);
    VK_LOG(SupportLog, "{}", logged);
    VK_LOG(DebugLog, "{}", logged);
    append_inventory_text(document_text);

    // A rejected inventory returns an empty message with code 1; otherwise the code is 1 only when
    // the run was flagged failed.
    if (!complete_inventory(invoker, inventory, component_type, state)) {
        return {std::string(), 1};
    }
    return {state.message, static_cast<std::uint8_t>(state.failed ? 1 : 0)};
}

}  // namespace vk
