// smbios_inv.xml: the machine's SMBIOS identity as attributes of the root "SMBIOSInventory".
#pragma once

#include <string>
#include <string_view>

#include "vk_context_evaluator/debug_format.h"
#include "vk_context_evaluator/read_result.h"

namespace vk {

struct SMBIOSInformation {
    std::string bios_version;
    std::string system_id;
    std::string service_tag;
    std::string product_name;
    std::string oem_name;
    std::string vendor_name;
    bool operator==(const SMBIOSInformation&) const = default;
};

// Io when the file cannot be read; Malformed when the XML is not well-formed or ends early.
ReadResult<SMBIOSInformation> read_smbios_inventory_xml_file(const std::string& path);
ReadResult<SMBIOSInformation> read_smbios_inventory_xml_text(std::string_view text);

void write_value(DebugWriter& writer, const SMBIOSInformation& value);

}  // namespace vk
