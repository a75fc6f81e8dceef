// Inventory and execution-result statuses of the controller.
#include "controller/result_status.h"

#include "utility/utility.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_context_evaluator/update.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kDefaultExecutionResultName[] = "update.xml";

// Returns the second member of the execution plug-in's cliforce_to_file pair when force is set,
// and of cli_to_file otherwise. When KEVConfig.xml in folder cannot be read, it falls back to
// update.xml. A readable config always overrides the default, even with an empty entry.
std::string get_execxml_filename(const std::string& folder, bool force) {
    VK_LOG(DebugLog, "get_execxml_filename() - Begin");
    auto config = read_kevconfig_xml(folder);
    std::string name = kDefaultExecutionResultName;
    if (config) {
        const KevPlugin& execution = config.value().execution;
        name = force ? execution.cliforce_to_file.second : execution.cli_to_file.second;
    }
    VK_LOG(DebugLog, "get_execxml_filename() - Exec filename is: {}", PackageText(name));
    VK_LOG(DebugLog, "get_execxml_filename() -End");
    return name;
}

// Keeps only the text of each message, in order; no messages gives an empty vector.
std::vector<std::string> message_texts(const std::vector<StatusMessage>& messages) {
    std::vector<std::string> texts;
    for (const StatusMessage& message : messages) {
        texts.push_back(message.text);
    }
    return texts;
}

// Builds either one summary row from the document-level status or one row per device.
// package_reboot only turns a success into a reboot and never masks a failure.
UpdateStatus status_of(const UpdateXml& document, bool package_reboot) {
    UpdateStatus status;
    // Document-level messages take precedence even when devices are listed. For example, three
    // devices plus one status message give a single row with empty names, and the device results
    // are ignored.
    if (document.devices.empty() || !document.status.messages.empty()) {
        VK_LOG(DebugLog,
               "get_updatexml_status() - Device size is 0, popluating the Update vector using SPStatus struct");
        status.results.push_back(DeviceUpdateResult{"", "", "", message_texts(document.status.messages)});
        // A false overall result keeps the defaults: status kUpdateStatusFailure and applied
        // false. On this path the document's own reboot_required flag is not consulted.
        if (document.status.result) {
            if (package_reboot) {
                VK_LOG(SupportLogMarked, "Package.xml reboot specified: Yes");
                status.status = kUpdateStatusReboot;
            } else {
                VK_LOG(SupportLogMarked, "Package.xml reboot specified: No");
                status.status = kUpdateStatusSuccess;
            }
            status.applied = true;
        }
        return status;
    }
    VK_LOG(DebugLog, "get_updatexml_status() - Device size is {}, popluating the Update vector using device struct",
           document.devices.size());
    // A reboot is reported when either the document or package.xml asks for one, but only if no
    // device failed.
    const std::uint8_t reboot = document.reboot_required || package_reboot ? kUpdateStatusReboot : kUpdateStatusSuccess;
    bool failed = false;
    for (const UpdateDevice& device : document.devices) {
        const UpdateApplication& application = device.application;
        status.results.push_back(DeviceUpdateResult{device.display, application.display, application.version,
                                                    message_texts(application.status.messages)});
        if (application.status.result) {
            status.applied = true;
        } else {
            failed = true;
        }
    }
    // One failing device makes the whole status a failure, while applied still records any
    // success. For example, device results true and false give status 1 with applied true.
    status.status = failed ? kUpdateStatusFailure : reboot;
    return status;
}

}  // namespace

VersionsResult get_invxml_status(const std::string& folder) {
    VK_LOG(DebugLog, "get_invxml_status() - Begin");
    VersionsResult result = get_versions(folder);
    VK_LOG(DebugLog, "get_invxml_status() - End");
    return result;
}

UpdateStatus get_updatexml_status(const SelfExtractableController& controller, bool force,
                                  const ActionResult& execution) {
    VK_LOG(DebugLog, "get_updatexml_status() - Begin");
    if (execution.timed_out) {
        // A plug-in killed at its time-out may have left any document behind.
        VK_LOG(PackageAndSupport, "Execution Timedout");
        VK_LOG(DebugLog, "get_updatexml_status() - End");
        // The default UpdateStatus means failure, no result rows and applied false.
        return UpdateStatus{};
    }
    // The pass-through and install-path routes write "Output.xml", not the configured name.
    const std::string name =
        execution.result_file.empty() ? get_execxml_filename(controller.extraction_dir, force) : execution.result_file;
    // The name is resolved against the extraction folder, so a reported result_file is taken as a
    // name inside that folder.
    const std::string path = join_folder_and_name(controller.extraction_dir, name);
    VK_LOG(DebugLog, "get_updatexml_status() - Update xml path is:{}", PackageText(path));
    auto document = read_update_xml_file(path);
    UpdateStatus status;
    // A missing or unparsable document likewise leaves the default failure with no rows.
    if (document) {
        status = status_of(document.value(), controller.package_xml.reboot_required);
    }
    VK_LOG(DebugLog, "get_updatexml_status() - End");
    return status;
}

void log_update_status(bool reboot_required, std::uint8_t status, const std::vector<DeviceUpdateResult>& results) {
    VK_LOG(DebugLog, "log_update_status() - Start");
    // The status alone decides which reboot lines are written; reboot_required only attributes a
    // reboot to package.xml or to the execution.
    if (status == kUpdateStatusReboot) {
        VK_LOG(PackageLog, "The system should be restarted for the update to take effect.");
        if (reboot_required) {
            VK_LOG(SupportLogMarked, "Package.xml reboot specified: Yes");
        } else {
            VK_LOG(SupportLogMarked, "TQXExecution reboot specified: Yes");
        }
    } else {
        VK_LOG(SupportLogMarked, "Package.xml reboot specified: No");
        VK_LOG(SupportLogMarked, "TQXExecution reboot specified: No");
    }
    // Empty names are skipped, so the single row that status_of builds from document-level
    // messages logs just its first message. Later messages of any row are never logged.
    for (const DeviceUpdateResult& result : results) {
        if (!result.device_name.empty()) {
            VK_LOG(PackageAndSupportMarked, "Device name : {}", PackageText(result.device_name));
        }
        if (!result.application_name.empty()) {
            VK_LOG(PackageAndSupportMarked, "Application name {}", PackageText(result.application_name));
        }
        if (!result.messages.empty()) {
            VK_LOG(PackageAndSupport, "{}", PackageText(result.messages.front()));
        }
    }
    // The Update Result section is written for every status, after the per-device lines.
    write_update_result(status, __FILE__, __LINE__);
    VK_LOG(DebugLog, "log_update_status() - End");
}

}  // namespace vk
