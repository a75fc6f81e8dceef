// Execution-result documents (root "TQXExecution": update.xml, Output.xml), UTF-8 or UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vk_context_evaluator/inventory.h"

namespace vk {

struct ResultStatus {
    std::vector<StatusMessage> messages;
    bool result = false;
    bool operator==(const ResultStatus&) const = default;
};

struct UpdateApplication {
    ResultStatus status;
    std::string package_version;
    std::string component_type;
    std::string version;
    std::string display;
    bool operator==(const UpdateApplication&) const = default;
};

struct UpdateDevice {
    UpdateApplication application;
    std::string vendor_id;  // identifiers as written, not normalised
    std::string device_id;
    std::string subdevice_id;
    std::string subvendor_id;
    std::string display;
    std::string enum_;
    std::int16_t component_id = 0;
    bool operator==(const UpdateDevice&) const = default;
};

struct UpdateXml {
    std::vector<UpdateDevice> devices;
    ResultStatus status;
    std::string lang;
    bool reboot_required = false;
    bool operator==(const UpdateXml&) const = default;
};

// Reads an execution-result file: as UTF-8 first, as UTF-16 when that fails before the
// document's first element. Io when it cannot be read; Undecodable or Malformed otherwise
// ("Error: {}" printed on standard output for malformed XML).
ReadResult<UpdateXml> read_update_xml_file(const std::string& path);
// The same for the file's bytes in memory.
ReadResult<UpdateXml> read_update_xml_bytes(std::string_view bytes);

void write_value(DebugWriter& writer, const ResultStatus& value);
void write_value(DebugWriter& writer, const UpdateApplication& value);
void write_value(DebugWriter& writer, const UpdateDevice& value);
void write_value(DebugWriter& writer, const UpdateXml& value);

}  // namespace vk
