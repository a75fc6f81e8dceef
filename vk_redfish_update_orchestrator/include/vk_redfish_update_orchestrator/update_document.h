// The per-device execution-result document written after a package was handed to the BMC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vk_redfish_update_orchestrator/redfish_ffi_backend.h"

namespace vk {

struct DevicePciIds {
    std::string vendor_id;
    std::string device_id;
    std::string subvendor_id;
    std::string subdevice_id;
    bool operator==(const DevicePciIds&) const = default;
};

// One entry of the document, one per matched device.
struct DeviceUpdateRecord {
    std::string component_id;  // decimal
    std::string component_type;
    std::string version;
    std::string display;
    std::string application_display;
    std::string enum_;
    std::string message;
    std::optional<DevicePciIds> pci;
    std::uint32_t message_id = 0;
    std::uint32_t error = 0;   // 4 for a failure
    std::uint32_t status = 0;  // 0, 2, 3 or 4
    bool reboot_required = false;
    bool operator==(const DeviceUpdateRecord&) const = default;
};

// "&" first, then "<", ">", the double quote and the apostrophe.
std::string xml_escape(std::string_view text);

// Message, status and error of every record after an install with this outcome.
void set_operation_messages(std::vector<DeviceUpdateRecord>& records, RedfishUpdateStatusTag tag);

// The single record that replaces the per-device entries when staging did not succeed.
DeviceUpdateRecord failure_record();

// The document's text (one line).
std::string update_document(const std::vector<DeviceUpdateRecord>& records);

// Writes the document to path (created or truncated); the error text when that failed.
std::optional<std::string> write_fallback_update_xml(const std::vector<DeviceUpdateRecord>& records,
                                                     const std::string& path);

}  // namespace vk
