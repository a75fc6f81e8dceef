// Package validation: does the package apply to this machine (system, operating system,
// devices, hard and soft dependencies)? Writes validation.xml through the validation
// document writer. Files are read from and written to the working folder (the extraction
// folder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vk_common_utility/text/console.h"
#include "vk_context_evaluator/inventory.h"
#include "vk_context_evaluator/package_update_elements.h"
#include "vk_context_evaluator/smbios_inventory.h"

namespace vk {

// A package device paired with the inventory device that it matched.
struct MatchedDevice {
    SupportedDevice supported_device;
    InventoryDevice inventory_device;
};

// The validation group of the action invoker.
struct ValidationContext {
    PackageXml package_xml;
    InventoryXml inventory_xml;
    SMBIOSInformation smbios;
    std::vector<MatchedDevice> matched_devices;
    std::vector<OperatingSystem> valid_operating_systems;
    std::vector<Display> supported_system_displays;
    bool system_valid = true;
    bool os_valid = true;
    std::vector<std::string> fqdd_list;  // selective update: empty means all devices
};

// Validation result codes.
inline constexpr std::uint8_t kValidationValid = 0;
inline constexpr std::uint8_t kValidationHardDependency = 4;
inline constexpr std::uint8_t kValidationFailed = 5;
inline constexpr std::uint8_t kValidationSoftDependency = 13;

struct ValidationResult {
    std::uint8_t code = kValidationFailed;
    // For the console and the logs: the names it quotes from outside are escaped.
    ConsoleText message;
};

ValidationResult validate_package(ValidationContext& context);

// Writes "validation.xml" from the context and replaces the logger's update results;
// returns (summary, dependency details).
std::pair<ConsoleText, ConsoleText> create_validation_xml(const ValidationContext& context);

// True when `models` is empty or one model's system id equals `system_id` without its
// leading "0x"; letter case is ignored.
bool check_dependency_platform(const std::vector<Model>& models, std::string_view system_id);
// True when one entry equals `current` in versions, service packs, vendor, architecture and
// build number.
bool check_dependency_os(const std::vector<OperatingSystem>& os_list, const OperatingSystem& current);
// True when one entry carries the inventory device's four PCI identifiers.
bool dep_pciinfo_check(const std::vector<PciInfo>& pci_list, const InventoryDevice& device);

// Hexadecimal ids compared without regard to letter case.
bool same_hex_id(std::string_view a, std::string_view b);

}  // namespace vk
