// Internal pieces of the package description reader shared by its source files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vk_context_evaluator/package_update_elements.h"

namespace vk::detail {

template <typename T>
T* last_of(std::vector<T>& list) {
    return list.empty() ? nullptr : &list.back();
}

// Value kinds of the package description. A value that is not of its kind is logged and
// leaves the field unchanged.
void read_strict_flag(bool& field, std::string_view name, std::string_view value);
void read_decimal(std::uint64_t& field, std::string_view name, std::string_view value);
void read_decimal(std::uint32_t& field, std::string_view name, std::string_view value);
// "true" and "1" in any letter case give true, anything else false; logged.
bool parse_pqc_flag(std::string_view value);

// parse_package_xml_events that also lists, in order, the component types it handed to the
// logger's store_component_type_if_empty.
ReadResult<PackageXml> parse_package_xml_events(std::string_view text, std::vector<std::string>* component_types);

// The device rows (paths under "/SoftwareComponent/SupportedDevices/Device").
inline constexpr std::string_view kDevicePath = "/SoftwareComponent/SupportedDevices/Device";
bool is_device_path(const std::string& path);
void device_element_start(PackageXml& record, const std::string& path, const XmlEvent& element);
// The end of a "Device" element: its parts equal to the previous device's are shared with it.
void device_element_end(PackageXml& record);
// The Display list that CDATA at `path` belongs to, or nullptr.
std::vector<Display>* device_display_list(PackageXml& record, const std::string& path);

}  // namespace vk::detail
