// The execution-result document of a staging: one Device element per record that succeeded,
// one failed SPStatus per record that did not.
#include "vk_redfish_update_orchestrator/update_document.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// A nonzero error is what makes update_document write a failed SPStatus instead of a Device
// element.
constexpr std::uint32_t kFailedStatus = 4;
constexpr std::uint32_t kFailedError = 4;
constexpr mode_t kDocumentMode = 0644;

// PCI ids, when present, identify the device; otherwise componentID does. Every Device written
// here is reported with result "true".
void append_device(std::string& out, const DeviceUpdateRecord& r) {
    if (r.pci) {
        out += fmt::format(
            "<Device vendorID=\"{}\" deviceID=\"{}\" subVendorID=\"{}\" subDeviceID=\"{}\" display=\"{}\" enum=\"{}\">",
            xml_escape(r.pci->vendor_id), xml_escape(r.pci->device_id), xml_escape(r.pci->subvendor_id),
            xml_escape(r.pci->subdevice_id), xml_escape(r.display), xml_escape(r.enum_));
    } else {
        out += fmt::format("<Device componentID=\"{}\" display=\"{}\" enum=\"{}\">", xml_escape(r.component_id),
                           xml_escape(r.display), xml_escape(r.enum_));
    }
    out += fmt::format(
        "<Application componentType=\"{}\" version=\"{}\" display=\"{}\"><SPStatus result = \"true\" ><Message "
        "id=\"{}\" >{}</Message></SPStatus></Application></Device>",
        xml_escape(r.component_type), xml_escape(r.version), xml_escape(r.application_display), r.message_id,
        xml_escape(r.message));
}

}  // namespace

// All five XML special characters are escaped, so the result fits both attribute values and
// element text; a<"b" becomes a&lt;&quot;b&quot;. The reserve covers only the unescaped length.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Every record gets the same message and status from the one tag of the whole install. error is
// reset first so that only the failure branch leaves it nonzero.
void set_operation_messages(std::vector<DeviceUpdateRecord>& records, RedfishUpdateStatusTag tag) {
    for (DeviceUpdateRecord& r : records) {
        r.error = 0;
        switch (tag) {
            case RedfishUpdateStatusTag::Success:
            // A scheduled job is reported exactly like an immediate success, with status 0.
            case RedfishUpdateStatusTag::UpdateJobScheduled:
                r.message = "The Operation was successful";
                r.status = 0;
                break;
            case RedfishUpdateStatusTag::UpdateUserIntervention:
                r.message = "The Operation was successful. Virtual AC pending";
                r.status = 2;
                break;
            case RedfishUpdateStatusTag::UpdateRebootPending:
                r.message = "The Operation was successful. Server reboot pending";
                r.status = 3;
                break;
            // Every other tag becomes a failure, UpdateJobFailed, UpdateJobNotComplete,
            // RedfishUpdateFail and Other included.
            default:
                r.message = "The Operation failed";
                r.status = kFailedStatus;
                r.error = kFailedError;
        }
    }
}

// The record carries no device ids, so in the document it can only appear as a failed SPStatus.
DeviceUpdateRecord failure_record() {
    DeviceUpdateRecord r;
    r.message = "The Operation failed";
    r.error = kFailedError;
    r.status = kFailedStatus;
    return r;
}

// Records are written in their given order; a failed one contributes only its message and message
// id, without device details.
std::string update_document(const std::vector<DeviceUpdateRecord>& records) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TQXExecution lang=\"en\">";
    for (const DeviceUpdateRecord& r : records) {
        if (r.error != 0) {
            out += fmt::format("<SPStatus result = \"false\" ><Message id=\"{}\" >{}</Message></SPStatus>",
                               r.message_id, xml_escape(r.message));
        } else {
            append_device(out, r);
        }
    }
    // An empty list still yields a complete document: a single failed status with message id 1.
    if (records.empty()) {
        out += "<SPStatus result = \"false\" ><Message id=\"1\" >No devices found</Message></SPStatus>";
    }
    // A single record needing a reboot is enough to add one RebootRequired element at the end.
    if (std::any_of(records.begin(), records.end(), [](const DeviceUpdateRecord& r) { return r.reboot_required; })) {
        out += "<RebootRequired>1</RebootRequired>";
    }
    out += "</TQXExecution>";
    return out;
}

std::optional<std::string> write_fallback_update_xml(const std::vector<DeviceUpdateRecord>& records,
                                                     const std::string& path) {
    const std::string text = update_document(records);
    // Any existing file is truncated, so a shorter document leaves no tail of an earlier one.
    UniqueFd fd = open_creating(path, O_WRONLY | O_TRUNC | O_CLOEXEC, kDocumentMode);
    if (!fd.valid()) {
        // errno is saved before logging, so the log call cannot change the error text that is
        // returned.
        const int error = errno;
        VK_LOG(DebugLog, "write_fallback_update_xml(): cannot create {}: {}", PackageText(path), SystemError{error});
        return errno_text(error);
    }
    // A failure to close also counts as a write failure, because a delayed write error can surface
    // only at close.
    if (!write_all(fd.get(), text) || !fd.close_checked()) {
        const int error = errno;
        VK_LOG(DebugLog, "write_fallback_update_xml(): cannot write {}: {}", PackageText(path), SystemError{error});
        return errno_text(error);
    }
    return std::nullopt;
}

}  // namespace vk
