// Pull reader of inventory documents.
#include "vk_context_evaluator/inventory.h"

#include <cerrno>
#include <limits>

#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/document_input.h"
#include "vk_context_evaluator/xml_values.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// These are full element paths from the root. element_start and the Text case compare the current
// path with them exactly, so a Display element is read only directly under Device.
constexpr std::string_view kRoot = "/TQXInventory";
constexpr std::string_view kDevice = "/TQXInventory/Device";
constexpr std::string_view kDeviceDisplay = "/TQXInventory/Device/Display";
constexpr std::string_view kApplication = "/TQXInventory/Device/Application";
constexpr std::string_view kOperatingSystem = "/TQXInventory/OperatingSystem";
constexpr std::string_view kSystem = "/TQXInventory/System";
constexpr std::string_view kStatus = "/TQXInventory/SPStatus";
constexpr std::string_view kStatusMessage = "/TQXInventory/SPStatus/Message";

// Parses a signed decimal within the int32 range; input that is empty, malformed or out of range
// gives 0. "-5" gives -5, and "2147483648" gives 0.
std::int32_t signed32_or_zero(std::string_view value) {
    return static_cast<std::int32_t>(
        parse_decimal_signed(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())
            .value_or(0));
}

// A repeated attribute overwrites the earlier value. A name not listed returns false, so
// read_attributes logs it as unnamed.
void read_root(InventoryXml& record, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "lang")
            record.lang = value;
        else if (name == "schemaVersion")
            record.schema_version = value;
        else if (name == "timeStamp")
            record.time_stamp = value;
        else if (name == "inventoryCollectorVersion")
            record.inventory_collector_version = value;
        else if (name == "inventoryCollectorName")
            record.inventory_collector_name = value;
        else
            return false;
        return true;
    });
}

// A numeric attribute that fails to parse becomes 0. componentID uses the unsigned parser, so "-1"
// gives 0. The four id attributes are normalised to 0x-prefixed uppercase hex, or
// kUnreadableHexId.
InventoryDevice read_device(const XmlEvent& element) {
    InventoryDevice device;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "bus")
            device.bus = signed32_or_zero(value);
        else if (name == "device")
            device.device = signed32_or_zero(value);
        else if (name == "function")
            device.function = signed32_or_zero(value);
        else if (name == "componentInstance")
            device.component_instance = signed32_or_zero(value);
        else if (name == "componentID")
            device.component_id = parse_decimal_u64(value).value_or(0);
        else if (name == "display")
            device.display = value;
        else if (name == "vendorID")
            device.vendor_id = normalize_hex_id(value);
        else if (name == "deviceID")
            device.device_id = normalize_hex_id(value);
        else if (name == "subDeviceID")
            device.subdevice_id = normalize_hex_id(value);
        else if (name == "subVendorID")
            device.subvendor_id = normalize_hex_id(value);
        else if (name == "acpiID")
            device.acpi_id = value;
        else if (name == "pnpID")
            device.pnp_id = value;
        else if (name == "pnpProductID")
            device.pnp_product_id = value;
        else if (name == "uniqueIdentifier")
            device.unique_identifier = value;
        else if (name == "FQDD")
            device.fqdd = value;
        else if (name == "enum")
            device.enum_ = value;
        else if (name == "context")
            device.context = value;
        else if (name == "componentCategory")
            device.component_category = value;
        else
            return false;
        return true;
    });
    return device;
}

InventoryApplication read_application(const XmlEvent& element) {
    InventoryApplication application;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        // impactsTPMmeasurements is true only for the exact text "true"; "TRUE" or "1" give false.
        if (name == "componentType")
            application.component_type = value;
        else if (name == "version")
            application.version = value;
        else if (name == "display")
            application.display = value;
        else if (name == "subComponentID")
            application.subcomponent_id = value;
        else if (name == "impactsTPMmeasurements")
            application.impacts_tpm_measurements = value == "true";
        else if (name == "context")
            application.context = value;
        else
            return false;
        return true;
    });
    return application;
}

// Fills the single system record in place, so a second System element overwrites only the
// attributes it carries.
void read_system(InventorySystem& system, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "systemID")
            system.system_id = value;
        else if (name == "display")
            system.display = value;
        else if (name == "systemIDType")
            system.system_id_type = value;
        else if (name == "serviceTag")
            system.service_tag = value;
        else if (name == "name")
            system.name = value;
        else if (name == "context")
            system.context = value;
        else
            return false;
        return true;
    });
}

// Dispatches on the full path of the element just opened. Paths not listed are ignored without
// logging.
void element_start(InventoryXml& record, const std::string& path, const XmlEvent& element) {
    if (path == kRoot) {
        read_root(record, element);
    } else if (path == kDevice) {
        record.devices.push_back(read_device(element));
    } else if (path == kDeviceDisplay) {
        // Display and Application attach to the last Device read; one that comes before any Device
        // is dropped.
        if (!record.devices.empty()) push_display(record.devices.back().displays, element);
    } else if (path == kApplication) {
        if (!record.devices.empty()) record.devices.back().applications.push_back(read_application(element));
    } else if (path == kOperatingSystem) {
        read_operating_system(record.operating_systems, element, OsMajorVersionNames::AlsoOsMajorVersion);
    } else if (path == kSystem) {
        read_system(record.system, element);
    } else if (path == kStatus) {
        // Only the result of the status is set here. Its messages come from separate Message
        // elements below.
        read_status_result(record.status.result, element);
    } else if (path == kStatusMessage) {
        push_status_message(record.status.messages, element);
    }
}

// Reads events until the root or a SoftwareComponent closes, the document ends, or the reader
// reports an error, whichever comes first.
ReadResult<InventoryXml> parse_inventory_events(std::string_view text) {
    InventoryXml record;
    record.status.result = true;  // a document without SPStatus reads as successful
    ElementPath path;
    XmlEventReader reader(text);
    for (;;) {
        const XmlEvent& event = reader.next();
        switch (event.kind) {
            case XmlEventKind::DocumentStart:
            // Document start and processing instructions are only logged, with the same line.
            case XmlEventKind::ProcessingInstruction: VK_LOG(DebugLog, "default() --"); break;
            case XmlEventKind::StartElement:
                // The path is pushed before dispatch, so element_start sees the element's own full
                // path.
                path.push(event.name);
                element_start(record, path.text(), event);
                break;
            case XmlEventKind::EndElement:
                path.pop(event.name);
                // Parsing stops at the first closing TQXInventory or SoftwareComponent element, so
                // nothing after it is read.
                if (event.name == "TQXInventory" || event.name == "SoftwareComponent") return record;
                break;
            case XmlEventKind::Text:
                // Only text directly at the message path fills the last message, and a second text
                // event there replaces the first. Text anywhere else is dropped.
                if (path.text() == kStatusMessage && !record.status.messages.empty()) {
                    record.status.messages.back().text = event.text;
                }
                break;
            // CDATA only logs an empty line; its content is never stored.
            case XmlEventKind::CData: VK_LOG(DebugLog, ""); break;
            case XmlEventKind::EndDocument: return record;
            case XmlEventKind::Error:
                VK_LOG(DebugLog, "Error: {}", PackageText(event.text));
                // A reader error ends the read with a Malformed error carrying the reader's text
                // and error number 0. The partly built record is discarded.
                return ReadError{ReadErrorKind::Malformed, 0, event.text};
            default: break;
        }
    }
}

}  // namespace

// The file is read whole and must be valid UTF-8, otherwise it is an Undecodable error with
// EILSEQ. Either failure is logged with its description and returned.
ReadResult<InventoryXml> read_inventory_xml_file(const std::string& path) {
    ReadResult<std::string> bytes = read_file_bytes(path);
    if (bytes && !is_valid_utf8(bytes.value())) {
        bytes = ReadError{ReadErrorKind::Undecodable, EILSEQ, "stream did not contain valid UTF-8"};
    }
    if (!bytes) {
        VK_LOG(DebugLog, "Failed to read inventory {}", PackageText(bytes.error().description));
        return bytes.error();
    }
    return read_inventory_xml_text(bytes.value());
}

// get_brand_details is given a copy, so the caller's text is untouched. The copy is parsed after
// that call returns.
ReadResult<InventoryXml> read_inventory_xml_text(std::string_view text) {
    std::string copy(text);
    get_brand_details(copy);
    return parse_inventory_events(copy);
}

// Writes messages, then the result, each through the writer's field call.
void write_value(DebugWriter& w, const InventoryStatus& v) {
    w.begin_record("InventoryStatus").field("messages", v.messages).field("result", v.result).end_record();
}

// Writes the displays list first, then each string attribute, labelled by member name.
void write_value(DebugWriter& w, const InventorySystem& v) {
    w.begin_record("InventorySystem")
        .field("displays", v.displays)
        .field("system_id", v.system_id)
        .field("display", v.display)
        .field("system_id_type", v.system_id_type)
        .field("service_tag", v.service_tag)
        .field("name", v.name)
        .field("context", v.context)
        .end_record();
}

// The flag comes last, after the string fields.
void write_value(DebugWriter& w, const InventoryApplication& v) {
    w.begin_record("InventoryApplication")
        .field("displays", v.displays)
        .field("component_type", v.component_type)
        .field("version", v.version)
        .field("display", v.display)
        .field("subcomponent_id", v.subcomponent_id)
        .field("context", v.context)
        .field("impacts_tpm_measurements", v.impacts_tpm_measurements)
        .end_record();
}

// Labels match the member names, except that enum_ is written as "enum". The nested displays and
// applications lists come first, then strings, then numbers.
void write_value(DebugWriter& w, const InventoryDevice& v) {
    w.begin_record("InventoryDevice")
        .field("displays", v.displays)
        .field("applications", v.applications)
        .field("display", v.display)
        .field("vendor_id", v.vendor_id)
        .field("device_id", v.device_id)
        .field("subdevice_id", v.subdevice_id)
        .field("subvendor_id", v.subvendor_id)
        .field("acpi_id", v.acpi_id)
        .field("pnp_id", v.pnp_id)
        .field("pnp_product_id", v.pnp_product_id)
        .field("unique_identifier", v.unique_identifier)
        .field("fqdd", v.fqdd)
        .field("enum", v.enum_)
        .field("context", v.context)
        .field("component_category", v.component_category)
        .field("component_id", v.component_id)
        .field("bus", v.bus)
        .field("device", v.device)
        .field("function", v.function)
        .field("component_instance", v.component_instance)
        .end_record();
}

// Nested operating systems, system, devices and status are written before the root element's
// attributes. Each uses its own write_value overload.
void write_value(DebugWriter& w, const InventoryXml& v) {
    w.begin_record("InventoryXml")
        .field("operating_systems", v.operating_systems)
        .field("system", v.system)
        .field("devices", v.devices)
        .field("status", v.status)
        .field("lang", v.lang)
        .field("schema_version", v.schema_version)
        .field("time_stamp", v.time_stamp)
        .field("inventory_collector_version", v.inventory_collector_version)
        .field("inventory_collector_name", v.inventory_collector_name)
        .end_record();
}

}  // namespace vk
