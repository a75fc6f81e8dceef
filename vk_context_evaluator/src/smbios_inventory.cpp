// Pull reader of smbios_inv.xml.
#include "vk_context_evaluator/smbios_inventory.h"

#include "vk_context_evaluator/document_input.h"
#include "vk_context_evaluator/xml_values.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Only attributes of the root element are read. Any other element path is logged as "Invalid node"
// and skipped.
constexpr std::string_view kRoot = "/SMBIOSInventory";

// Attribute names are matched case-sensitively. Any other name is handed back to read_attributes
// as not taken.
void read_root(SMBIOSInformation& record, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "BiosVersion")
            record.bios_version = value;
        else if (name == "SystemId")
            record.system_id = value;
        else if (name == "ServiceTag")
            record.service_tag = value;
        else if (name == "ProductName")
            record.product_name = value;
        else if (name == "OEMName")
            record.oem_name = value;
        else if (name == "VendorName")
            record.vendor_name = value;
        else
            return false;
        return true;
    });
}

}  // namespace

// A file read error is passed on unchanged. Otherwise the bytes are parsed as text.
ReadResult<SMBIOSInformation> read_smbios_inventory_xml_file(const std::string& path) {
    ReadResult<std::string> bytes = read_file_bytes(path);
    if (!bytes) return bytes.error();
    return read_smbios_inventory_xml_text(bytes.value());
}

ReadResult<SMBIOSInformation> read_smbios_inventory_xml_text(std::string_view text) {
    SMBIOSInformation record;
    ElementPath path;
    XmlEventReader reader(text);
    for (;;) {
        const XmlEvent& event = reader.next();
        switch (event.kind) {
            case XmlEventKind::StartElement:
                path.push(event.name);
                // The full path is compared, so a nested element named SMBIOSInventory is not read
                // as the root.
                if (path.text() == kRoot) {
                    read_root(record, event);
                } else {
                    VK_LOG(DebugLog, "Invalid node");
                }
                break;
            case XmlEventKind::EndElement:
                path.pop(event.name);
                // The first SMBIOSInventory end tag at any depth returns the record.
                if (event.name == "SMBIOSInventory") return record;
                break;
            // No field takes text content, so CDATA and the kinds below are only logged.
            case XmlEventKind::CData: VK_LOG(DebugLog, ""); break;
            case XmlEventKind::DocumentStart:
            case XmlEventKind::Text:
            case XmlEventKind::ProcessingInstruction: VK_LOG(DebugLog, "default()"); break;
            // A missing root end tag still returns whatever was read.
            case XmlEventKind::EndDocument: return record;
            case XmlEventKind::Error:
                VK_LOG(DebugLog, "Error: {}", PackageText(event.text));
                // A reader error drops the partly filled record and returns Malformed.
                return ReadError{ReadErrorKind::Malformed, 0, event.text};
            default: break;
        }
    }
}

// Fields are written in the listed order inside one record named SMBIOSInformation.
void write_value(DebugWriter& w, const SMBIOSInformation& v) {
    w.begin_record("SMBIOSInformation")
        .field("bios_version", v.bios_version)
        .field("system_id", v.system_id)
        .field("service_tag", v.service_tag)
        .field("product_name", v.product_name)
        .field("oem_name", v.oem_name)
        .field("vendor_name", v.vendor_name)
        .end_record();
}

}  // namespace vk
