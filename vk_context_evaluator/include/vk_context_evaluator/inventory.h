// Inventory documents (root "TQXInventory": inv.xml, sp_inv.xml, Output.xml).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vk_context_evaluator/package_update_elements.h"

namespace vk {

struct StatusMessage {
    std::string text;
    std::int16_t id = 0;
    bool operator==(const StatusMessage&) const = default;
};

struct InventoryStatus {
    std::vector<StatusMessage> messages;
    bool result = false;
    bool operator==(const InventoryStatus&) const = default;
};

struct InventorySystem {
    std::vector<Display> displays;
    std::string system_id;
    std::string display;
    std::string system_id_type;
    std::string service_tag;
    std::string name;
    std::string context;
    bool operator==(const InventorySystem&) const = default;
};

struct InventoryApplication {
    std::vector<Display> displays;
    std::string component_type;
    std::string version;
    std::string display;
    std::string subcomponent_id;
    std::string context;
    bool impacts_tpm_measurements = false;
    bool operator==(const InventoryApplication&) const = default;
};

struct InventoryDevice {
    std::vector<Display> displays;
    std::vector<InventoryApplication> applications;
    std::string display;
    std::string vendor_id;
    std::string device_id;
    std::string subdevice_id;
    std::string subvendor_id;
    std::string acpi_id;
    std::string pnp_id;
    std::string pnp_product_id;
    std::string unique_identifier;
    std::string fqdd;
    std::string enum_;
    std::string context;
    std::string component_category;
    std::uint64_t component_id = 0;
    std::int32_t bus = 0;
    std::int32_t device = 0;
    std::int32_t function = 0;
    std::int32_t component_instance = 0;
    bool operator==(const InventoryDevice&) const = default;
};

struct InventoryXml {
    std::vector<OperatingSystem> operating_systems;
    InventorySystem system;
    std::vector<InventoryDevice> devices;
    InventoryStatus status;
    std::string lang;
    std::string schema_version;
    std::string time_stamp;
    std::string inventory_collector_version;
    std::string inventory_collector_name;

    // The record that stands for a missing inventory: all empty, status result false.
    static InventoryXml default_value() { return InventoryXml{}; }
    bool operator==(const InventoryXml&) const = default;
};

// Reads an inventory file (UTF-8). Io or Undecodable errors are logged as
// "Failed to read inventory {}"; Malformed when the XML is not well-formed or ends early.
ReadResult<InventoryXml> read_inventory_xml_file(const std::string& path);
// Brand substitution on a copy of `text`, then the pull reader.
ReadResult<InventoryXml> read_inventory_xml_text(std::string_view text);

// "result": true only for exactly "true"; other attributes ignored.
void read_status_result(bool& result, const XmlEvent& element);
// Appends a message with empty text and the "id" (signed 16-bit, 0 when absent or invalid).
void push_status_message(std::vector<StatusMessage>& messages, const XmlEvent& element);

void write_value(DebugWriter& writer, const StatusMessage& value);
void write_value(DebugWriter& writer, const InventoryStatus& value);
void write_value(DebugWriter& writer, const InventorySystem& value);
void write_value(DebugWriter& writer, const InventoryApplication& value);
void write_value(DebugWriter& writer, const InventoryDevice& value);
void write_value(DebugWriter& writer, const InventoryXml& value);

}  // namespace vk
