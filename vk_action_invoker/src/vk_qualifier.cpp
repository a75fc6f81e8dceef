// Per-device matching of the package against the inventory, and the operating-system entry
// test of the validation.
#include "validation_steps.h"
#include "vk_logger/logger.h"

namespace vk {

// Compares equal-length strings with ASCII letters folded to upper case. For example, 10de and
// 10DE match, while 0x10DE and 10DE differ in length and do not.
bool same_hex_id(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) {
            return false;
        }
    }
    return true;
}

// All four identifier pairs must match. One unreadable identifier on either side rejects the pair
// before any comparison.
bool same_pci_ids(const PciInfo& pci, const InventoryDevice& device) {
    // An identifier that could not be read matches nothing.
    for (std::string_view id : {pci.device_id, pci.vendor_id, pci.subdevice_id, pci.subvendor_id, device.device_id,
                                device.vendor_id, device.subdevice_id, device.subvendor_id}) {
        if (is_unreadable_hex_id(id)) return false;
    }
    return same_hex_id(pci.device_id, device.device_id) && same_hex_id(pci.vendor_id, device.vendor_id) &&
           same_hex_id(pci.subdevice_id, device.subdevice_id) && same_hex_id(pci.subvendor_id, device.subvendor_id);
}

// Returns true as soon as any entry in the list matches the device; an empty list matches nothing.
bool dep_pciinfo_check(const std::vector<PciInfo>& pci_list, const InventoryDevice& device) {
    VK_LOG(DebugLog, "dep_pciinfo_check");
    for (const PciInfo& pci : pci_list) {
        if (same_pci_ids(pci, device)) {
            return true;
        }
    }
    return false;
}

// Each inventory device is tried against the supported devices in package order, and the first
// match wins. A device therefore appears at most once, and results follow inventory order.
std::vector<MatchedDevice> match_devices(const PackageXml& package, const InventoryXml& inventory) {
    std::vector<MatchedDevice> matched;
    for (const InventoryDevice& device : inventory.devices) {
        for (const SupportedDevice& supported : package.supported_devices) {
            bool match = false;
            bool pci = false;
            // A PCI match takes precedence. Component IDs are compared only when no PCI entry
            // matched and both IDs are nonzero.
            for (const PciInfo& info : supported.pci_info) {
                pci = pci || same_pci_ids(info, device);
            }
            if (pci) {
                VK_LOG(DebugLog, "PCI Info validation successful");
                match = true;
            } else if (supported.component_id != 0 && device.component_id != 0) {
                VK_LOG(DebugLog, "pkg compId {}, inv compid {}", supported.component_id, device.component_id);
                // With both IDs set, a mismatch is final and the unique identifier is not tried.
                match = supported.component_id == device.component_id;
                if (match) {
                    VK_LOG(DebugLog, "component validation successful");
                }
            } else {
                VK_LOG(DebugLog, "pkg unique Identifier {}, inv unique Identifier {}", PackageText(supported.unique_identifiers),
                       PackageText(device.unique_identifier));
                // An empty package identifier never matches, even against an empty inventory one.
                match =
                    !supported.unique_identifiers.empty() && supported.unique_identifiers == device.unique_identifier;
                if (match) {
                    VK_LOG(DebugLog, "unique Identifier validation successful");
                }
            }
            if (match) {
                matched.push_back(MatchedDevice{supported, device});
                break;
            }
        }
    }
    return matched;
}

// Returns every supported entry that passes the architecture, vendor and version tests, in the
// order given.
std::vector<OperatingSystem> matching_operating_systems(const std::vector<OperatingSystem>& supported,
                                                        const OperatingSystem& machine) {
    const std::string machine_version = machine.major_version + "." + machine.minor_version;
    const std::string machine_sp = machine.sp_major_version + "." + machine.sp_minor_version;
    std::vector<OperatingSystem> matched;
    // Once one entry passes the architecture test this stays true, so every later entry passes
    // that test too.
    bool arch_passed = false;
    for (const OperatingSystem& entry : supported) {
        const bool arch = (entry.os_arch == "na" && machine.os_arch == "x86") || machine.os_arch == "na" ||
                          entry.os_arch == machine.os_arch || arch_passed;
        if (!arch) {
            arch_passed = false;
            VK_LOG(DebugLog, "get_valid_os() - Os arch check failed");
            continue;
        }
        arch_passed = true;
        if (entry.os_vendor != machine.os_vendor) {
            VK_LOG(DebugLog, "get_valid_os() - Os vendor check failed");
            continue;
        }
        const std::string version = entry.major_version + "." + entry.minor_version;
        const std::string sp = entry.sp_major_version + "." + entry.sp_minor_version;
        // An entry of version 0.0 with service pack 0.0 accepts any machine version.
        const bool any_version = version == "0.0" && sp == "0.0";
        // Version and build must be equal, while the service pack is compared as a string,
        // character by character. For example, machine 2.1 passes entry 1.0.
        const bool same_version =
            machine_version == version && machine.build_number == entry.build_number && machine_sp >= sp;
        if (same_version || any_version) {
            matched.push_back(entry);
        }
    }
    return matched;
}

}  // namespace vk
