// Steps of the package validation shared between its modules.
#pragma once

#include <vector>

#include "vk_action_invoker/vk_validation_module.h"

namespace vk {

bool same_pci_ids(const PciInfo& pci, const InventoryDevice& device);

// Each inventory device paired with the first package device that matches it.
std::vector<MatchedDevice> match_devices(const PackageXml& package, const InventoryXml& inventory);

// The package's operating-system entries that the machine's operating system satisfies.
std::vector<OperatingSystem> matching_operating_systems(const std::vector<OperatingSystem>& supported,
                                                        const OperatingSystem& machine);

// Dependency checks of all package devices; the validation code 0, 4 or 13.
std::uint8_t check_dependencies(const PackageXml& package, const InventoryXml& inventory, const std::string& system_id);

}  // namespace vk
