// The staging sequence: inputs, archive, backend calls with their clean-up, result document.
#include "vk_redfish_update_orchestrator/orchestrator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "folder_path.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_context_evaluator/debug_format.h"
#include "vk_logger/logger.h"
#include "vk_redfish_update_orchestrator/staging_archive.h"

namespace vk {
namespace {

constexpr char kArchiveName[] = "temp.exe";
constexpr char kPayloadName[] = "payload";
constexpr char kPackageXmlName[] = "package.xml";
constexpr char kSignName[] = "package.xml.sign";

// Whether `name` stands in the folder open on `folder`, and what it is (a link is itself).
bool stands(int folder, const char* name, mode_t& mode) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    mode = info.st_mode;
    return true;
}

OrchestratorError error(OrchestratorErrorKind kind, std::string text = {}) { return {kind, std::move(text)}; }

// Step 6.6: the document for the outcome of the install.
std::optional<OrchestratorError> write_document(const StagingRequest& request, const InstallOutcome& outcome) {
    auto package = read_package_xml_file(join_path(request.extraction_folder, kPackageXmlName));
    if (!package) return error(OrchestratorErrorKind::ParsePackageXmlFailed, package.error().description);
    std::vector<DeviceUpdateRecord> records = request.records;
    keep_records_of_package(records, package.value().supported_devices.items());
    set_operation_messages(records, outcome.status.tag);
    if (auto failure = write_fallback_update_xml(records, request.result_document_path)) {
        return error(OrchestratorErrorKind::WriteUpdateXmlFailed, *failure);
    }
    return std::nullopt;
}

// Step 6 after the library came up: link, token, install, document; the link is taken down
// again whenever this step switched it on, also when the enable failed after the switch-on.
StagingOutcome with_library(const StagingRequest& request, const NativeRedfishBackend& backend,
                            const std::string& archive_path) {
    if (BackendError failure = backend.create_usbnic_interface()) {
        return error(OrchestratorErrorKind::RedfishBackendFailed, *failure);
    }
    UsbnicEndpoint endpoint;
    if (BackendError failure = backend.enable_usbnic(endpoint)) {
        // An enable may fail after it switched the link on: the library switches off what it
        // switched on itself.
        (void)backend.disable_usbnic();
        return error(OrchestratorErrorKind::RedfishBackendFailed, *failure);
    }
    StagingOutcome outcome = [&]() -> StagingOutcome {
        if (BackendError failure = backend.create_oauth()) {
            return error(OrchestratorErrorKind::RedfishBackendFailed, *failure);
        }
        InstallOutcome installed;
        if (BackendError failure = backend.install_package(archive_path, endpoint, installed)) {
            return error(OrchestratorErrorKind::RedfishBackendFailed, *failure);
        }
        if (auto failure = write_document(request, installed)) return *failure;
        return installed.status;
    }();
    (void)backend.disable_usbnic();  // a failure is logged by the backend
    return outcome;
}

}  // namespace

std::string debug_text(const OrchestratorError& e) {
    const char* name = "MissingPayload";
    switch (e.kind) {
        case OrchestratorErrorKind::MissingPayload: return "MissingPayload";
        case OrchestratorErrorKind::MissingPackageXmlArtifacts: return "MissingPackageXmlArtifacts";
        case OrchestratorErrorKind::ZipCreationFailed: name = "ZipCreationFailed"; break;
        case OrchestratorErrorKind::ParsePackageXmlFailed: name = "ParsePackageXmlFailed"; break;
        case OrchestratorErrorKind::RedfishBackendFailed: name = "RedfishBackendFailed"; break;
        case OrchestratorErrorKind::WriteUpdateXmlFailed: name = "WriteUpdateXmlFailed"; break;
    }
    return std::string(name) + "(" + debug_string(e.text) + ")";
}

StagingOutcome orchestrate_redfish_update(const StagingRequest& request, const NativeRedfishBackend& backend) {
    const std::string& folder = request.extraction_folder;
    // The folder is looked at and read through the descriptor that the run holds.
    const UniqueFd top = open_run_folder(folder);
    mode_t mode = 0;
    if (!top.valid() || !stands(top.get(), kPayloadName, mode) || !S_ISDIR(mode)) {
        return error(OrchestratorErrorKind::MissingPayload);
    }
    if (!stands(top.get(), kPackageXmlName, mode) || !stands(top.get(), kSignName, mode)) {
        return error(OrchestratorErrorKind::MissingPackageXmlArtifacts);
    }
    const std::string archive_path = join_path(folder, kArchiveName);
    if (auto failure = build_staging_archive(top.get(), folder, archive_path)) {
        return error(OrchestratorErrorKind::ZipCreationFailed, *failure);
    }
    if (BackendError failure = backend.initialize(request.log_path)) {
        return error(OrchestratorErrorKind::RedfishBackendFailed, *failure);
    }
    StagingOutcome outcome = with_library(request, backend, archive_path);
    (void)backend.finalize();  // a failure is logged by the backend
    return outcome;
}

}  // namespace vk
