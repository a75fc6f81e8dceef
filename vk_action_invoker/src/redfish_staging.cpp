// The execution module's staging step: device records from the validation, the orchestrated
// install on the BMC, and what its outcome means for the run.
#include "redfish_staging.h"

#include <filesystem>

#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_logger/logger.h"
#include "vk_redfish_update_orchestrator/orchestrator.h"

namespace vk {
namespace {

// Name of the log file that the orchestrator gets as request.log_path; it is always placed
// directly inside the extraction folder.
constexpr char kRedfishLogName[] = "debug_status.log";

// Builds one orchestrator record from a matched pair. Identity fields come from the inventory
// device. Version and application name come from its first application of the given component
// type. PCI ids come from the first PCI entry of the package device. With no matching application,
// version and application_display keep their defaults; with no PCI info, record.pci stays unset.
DeviceUpdateRecord record_of(const MatchedDevice& matched, const std::string& component_type) {
    const InventoryDevice& device = matched.inventory_device;
    DeviceUpdateRecord record;
    // component_id is numeric in the inventory but text in the record; e.g. 2048 becomes "2048".
    record.component_id = std::to_string(device.component_id);
    record.component_type = component_type;
    record.display = device.display;
    record.enum_ = device.enum_;
    for (const InventoryApplication& application : device.applications) {
        if (application.component_type == component_type) {
            record.version = application.version;
            record.application_display = application.display;
            // Only the first matching application counts when a device lists two of the same
            // component type.
            break;
        }
    }
    const SupportedDevice& supported = matched.supported_device;
    // Both the flag and a non-empty list are required before front() is taken, since front() on an
    // empty vector is undefined.
    if (supported.has_pci_info && !supported.pci_info.empty()) {
        const PciInfo& pci = supported.pci_info.front();
        record.pci = DevicePciIds{pci.vendor_id, pci.device_id, pci.subvendor_id, pci.subdevice_id};
    }
    return record;
}

// Exactly three tags count as staged: a success, a scheduled update job, and an update waiting for
// a reboot; any other tag is a staging failure.
bool is_staged(RedfishUpdateStatusTag tag) {
    return tag == RedfishUpdateStatusTag::Success || tag == RedfishUpdateStatusTag::UpdateJobScheduled ||
           tag == RedfishUpdateStatusTag::UpdateRebootPending;
}

// Overwrites the result document with a single failure record; the write's own result is
// discarded, so the caller's outcome never depends on it.
void write_failure_document(const std::string& path) { (void)write_fallback_update_xml({failure_record()}, path); }

// Logs the outcome and replaces the document when the package was not staged.
bool judge(const StagingOutcome& outcome, const std::string& document_path) {
    // An orchestrator error and a non-staged status end the same way: a debug line, a marked
    // support-log line and the failure document. Only the debug text differs.
    if (const auto* failure = std::get_if<OrchestratorError>(&outcome)) {
        VK_LOG(DebugLog, "execute_redfish_staging(): Redfish orchestrator failed: {}", PackageText(debug_text(*failure)));
        VK_LOG(SupportLogMarked, "PQC staging failed: Redfish update orchestration error");
        write_failure_document(document_path);
        return false;
    }
    // Reached only when the outcome is not an OrchestratorError; std::get throws
    // bad_variant_access if the variant holds anything but a RedfishUpdateStatus.
    const RedfishUpdateStatus& status = std::get<RedfishUpdateStatus>(outcome);
    VK_LOG(DebugLog, "execute_redfish_staging(): Redfish orchestrator completed with status {}", PackageText(debug_text(status)));
    // On a staged status the document the orchestrator wrote is left in place.
    if (is_staged(status.tag)) {
        VK_LOG(DebugLog, "execute_redfish_staging(): update staged via Redfish; normal update path will be skipped");
        return true;
    }
    VK_LOG(DebugLog, "execute_redfish_staging(): Redfish orchestrator returned non-success status {}",
           PackageText(debug_text(status)));
    VK_LOG(SupportLogMarked, "PQC staging failed: Redfish update returned non-success status");
    write_failure_document(document_path);
    return false;
}

}  // namespace

// Fills a StagingRequest, hands it to the orchestrator unless the run is already ending, and maps
// the judged outcome to the result: code 0 plus kCmdOutcomeRan when staged, else code 1.
ExecutionResult execute_redfish_staging(ExecutionGroup& group, const std::string& extraction_folder,
                                        const std::string& result_file,
                                        const std::vector<MatchedDevice>& matched_devices,
                                        const std::string& component_type) {
    // The pass-through and install-path routes name no result file: the document then goes
    // where those routes put theirs.
    const std::string document = result_file.empty() ? std::string(kExecutionOutputName) : result_file;
    StagingRequest request;
    request.extraction_folder = extraction_folder;
    // Log and document both live in the extraction folder; e.g. folder "/tmp/pkg" with an empty
    // result_file gives "/tmp/pkg/" followed by kExecutionOutputName.
    request.log_path = (std::filesystem::path(extraction_folder) / kRedfishLogName).string();
    request.result_document_path = (std::filesystem::path(extraction_folder) / document).string();
    // One record per matched device, in order, all built with the same component type.
    for (const MatchedDevice& matched : matched_devices) request.records.push_back(record_of(matched, component_type));

    bool staged = false;
    // The end signal is checked once, before the hand-over; a signal arriving during orchestration
    // is not seen here.
    if (run_ends_by_signal()) {
        // The run is ending: the package is not handed to the BMC.
        VK_LOG(DebugLog, "execute_redfish_staging(): not started, the run is ending by signal {}", end_signal());
        write_failure_document(request.result_document_path);
    } else {
        staged = judge(orchestrate_redfish_update(request, NativeRedfishBackend{}), request.result_document_path);
    }
    if (staged) {
        VK_LOG(DebugLog, "PQC update staged via Redfish; skipping normal update");
        // The staged flag is set only when a logger exists; execution_ret_code is set either way.
        if (logger_exists()) set_staged_on_bmc(true);
        group.execution_ret_code = kCmdOutcomeRan;
    } else {
        VK_LOG(DebugLog, " Redfish staging/job failed");
    }
    // The result carries the bare document name, not the full path under the extraction folder.
    return ExecutionResult{fmt::format("Redfish Staging Return code: {}", staged ? 0 : 1), document,
                           static_cast<std::uint8_t>(staged ? 0 : 1)};
}

}  // namespace vk
