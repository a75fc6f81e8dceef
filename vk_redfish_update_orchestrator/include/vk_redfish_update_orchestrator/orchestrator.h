// Staging a package on the BMC: the archive, the backend sequence with its clean-up, and the
// per-device result document.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vk_context_evaluator/package_update_elements.h"
#include "vk_redfish_update_orchestrator/redfish_ffi_backend.h"
#include "vk_redfish_update_orchestrator/update_document.h"

namespace vk {

enum class OrchestratorErrorKind : std::uint8_t {
    MissingPayload,
    MissingPackageXmlArtifacts,
    ZipCreationFailed,
    ParsePackageXmlFailed,
    RedfishBackendFailed,
    WriteUpdateXmlFailed,
};

struct OrchestratorError {
    OrchestratorErrorKind kind = OrchestratorErrorKind::MissingPayload;
    std::string text;  // empty for the two kinds that carry none
    bool operator==(const OrchestratorError&) const = default;
};

// The variant name, followed for the text-carrying kinds by the text in parentheses, quoted
// and escaped.
std::string debug_text(const OrchestratorError& error);

struct StagingRequest {
    std::string extraction_folder;
    std::string log_path;  // the Redfish library's log
    std::string result_document_path;
    std::vector<DeviceUpdateRecord> records;  // one per matched device
};

using StagingOutcome = std::variant<RedfishUpdateStatus, OrchestratorError>;

// Packs the archive, installs it through the backend and writes the per-device document.
// disable_usbnic follows exactly a successful enable_usbnic, finalize a successful initialize.
StagingOutcome orchestrate_redfish_update(const StagingRequest& request, const NativeRedfishBackend& backend);

// Keeps the records that match a supported device of the package (all when none matches).
void keep_records_of_package(std::vector<DeviceUpdateRecord>& records, const std::vector<SupportedDevice>& devices);

}  // namespace vk
