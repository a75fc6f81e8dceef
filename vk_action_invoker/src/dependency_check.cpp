// Hard and soft dependency checks of the package validation.
#include "validation_steps.h"
#include "vk_action_invoker/version_compare.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

enum class DependencyKind { Soft, Hard };

// The device and version part of one dependency: true when a candidate device has an
// installed version that satisfies it.
bool dependency_device_satisfied(const Dependency& dependency, const InventoryXml& inventory, DependencyKind kind) {
    const bool hard = kind == DependencyKind::Hard;
    for (const InventoryDevice& device : inventory.devices) {
        bool candidate = false;
        // A device is matched by component id when it has one or when the dependency carries no
        // PCI information; only a device with component id 0 against a dependency with PCI
        // information is matched through the dependency's two PCI lists.
        if (device.component_id != 0 || !dependency.has_pci_info) {
            if (device.component_id == dependency.component_id) {
                VK_LOG(DebugLog, " Dependent device check successfull");
                candidate = true;
            } else if (hard) {
                VK_LOG(DebugLog, " Dependent device check unsuccessfull");
            }
        } else if (dep_pciinfo_check(dependency.pci_info, device) ||
                   dep_pciinfo_check(dependency.dep_pci_info, device)) {
            if (hard) {
                VK_LOG(DebugLog, "Dependent PCIInfo device check successfull ");
            } else {
                VK_LOG(DebugLog, "Dependent PCIInfo check successfull ");
            }
            candidate = true;
        }
        if (!candidate) {
            continue;
        }
        // Each application overwrites result, so the comparison for the last application listed
        // decides; a device without applications keeps kVersionLess.
        std::int8_t result = kVersionLess;
        for (const InventoryApplication& application : device.applications) {
            result = version_compare(application.version, dependency.version);
        }
        // A positive comparison rejects this device and the loop goes on; the first device that
        // passes both the match and the version test satisfies the dependency.
        if (result > 0) {
            if (hard) {
                VK_LOG(DebugLog, " Version compare is unsuccessfull ");
            } else {
                VK_LOG(DebugLog, "vesrion compare is unsuccessfull");
            }
            continue;
        }
        return true;
    }
    return false;
}

bool dependency_satisfied(const Dependency& dependency, const InventoryXml& inventory, const std::string& system_id,
                          DependencyKind kind) {
    VK_LOG(DebugLog, "{}", kind == DependencyKind::Hard ? OwnText("Hard dependency check") : OwnText("Soft dependency check"));
    // Checks run in a fixed order, platform, operating system, then device and version, and the
    // first that fails ends the test.
    if (!check_dependency_platform(dependency.dep_brand.models, system_id)) {
        VK_LOG(DebugLog, "Platform check failed");
        return false;
    }
    // With no operating system in either list the dependency holds on any system; otherwise the
    // first inventory operating system must equal an entry of one of the two lists.
    if (dependency.operating_systems.empty() && dependency.dep_operating_systems.empty()) {
        VK_LOG(DebugLog, "No OS node present under Dependency, hence considering this dependency on the current OS");
    } else {
        // Without an operating system in the inventory the test cannot pass.
        const bool os_ok = !inventory.operating_systems.empty() &&
                           (check_dependency_os(dependency.operating_systems, inventory.operating_systems.front()) ||
                            check_dependency_os(dependency.dep_operating_systems, inventory.operating_systems.front()));
        if (!os_ok) {
            VK_LOG(DebugLog, "Os check failed");
            return false;
        }
    }
    return dependency_device_satisfied(dependency, inventory, kind);
}

// The inventory device that a package device with dependencies stands for.
bool has_inventory_device(const SupportedDevice& supported, const InventoryXml& inventory) {
    // Here a device is matched by component id only when it has a nonzero id and the package
    // device has no PCI information; every other case compares each of the package device's PCI
    // entries with same_pci_ids.
    for (const InventoryDevice& device : inventory.devices) {
        if (device.component_id != 0 && !supported.has_pci_info) {
            if (device.component_id == supported.component_id) {
                return true;
            }
        } else {
            for (const PciInfo& pci : supported.pci_info) {
                if (same_pci_ids(pci, device)) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// An empty model list accepts any system; the 0x or 0X prefix is removed from system_id only, the
// model ids going to same_hex_id as they are.
bool check_dependency_platform(const std::vector<Model>& models, std::string_view system_id) {
    if (models.empty()) {
        return true;
    }
    if (system_id.starts_with("0x") || system_id.starts_with("0X")) {
        system_id.remove_prefix(2);
    }
    for (const Model& model : models) {
        if (same_hex_id(model.system_id, system_id)) {
            return true;
        }
    }
    return false;
}

// All seven fields must be equal, with no wildcard, so an empty list never matches.
bool check_dependency_os(const std::vector<OperatingSystem>& os_list, const OperatingSystem& current) {
    VK_LOG(DebugLog, "OS check started: ");
    for (const OperatingSystem& os : os_list) {
        if (os.major_version == current.major_version && os.minor_version == current.minor_version &&
            os.sp_major_version == current.sp_major_version && os.sp_minor_version == current.sp_minor_version &&
            os.os_vendor == current.os_vendor && os.os_arch == current.os_arch &&
            os.build_number == current.build_number) {
            return true;
        }
    }
    return false;
}

std::uint8_t check_dependencies(const PackageXml& package, const InventoryXml& inventory_now,
                                const std::string& system_id) {
    const InventoryXml& inventory = inventory_now;
    int overall = 0;
    int hard_result = 0;
    int soft_result = 0;
    bool any_passed = false;
    // Package devices without hard or soft dependencies are skipped, and one with no matching
    // inventory device only sets overall, which is logged and does not reach the returned code.
    for (const SupportedDevice& supported : package.supported_devices) {
        if (supported.dependencies.empty() && supported.soft_dependencies.empty()) {
            continue;
        }
        VK_LOG(DebugLog, "device_check started ");
        if (!has_inventory_device(supported, inventory)) {
            VK_LOG(DebugLog, "Device check Failed");
            overall = 1;
            continue;
        }
        // soft_result is rewritten by every soft dependency checked, across all devices, so the
        // last one checked decides whether the soft code can be returned.
        for (const Dependency& dependency : supported.soft_dependencies) {
            if (dependency_satisfied(dependency, inventory, system_id, DependencyKind::Soft)) {
                VK_LOG(DebugLog, "vesrion compare is successfull");
                VK_LOG(DebugLog, "soft Device dependency check successfull");
                soft_result = 0;
                any_passed = true;
            } else {
                VK_LOG(DebugLog, "soft Device dependency check Error");
                soft_result = kValidationSoftDependency;
            }
        }
        for (const Dependency& dependency : supported.dependencies) {
            if (dependency_satisfied(dependency, inventory, system_id, DependencyKind::Hard)) {
                VK_LOG(DebugLog, "  Version compare is successfull");
                VK_LOG(DebugLog, "hard Device dependency check successfull");
                any_passed = true;
                // A hard dependency that failed earlier stays failed.
            } else {
                VK_LOG(DebugLog, "Hard Device dependency check Error");
                hard_result = kValidationHardDependency;
            }
        }
    }
    VK_LOG(DebugLog, "final ret_val {}, hard_dep_result {}, soft_dependeny_result {}", overall, hard_result,
           soft_result);
    // Hard outranks soft, which outranks valid: with both a failed hard and a failed soft
    // dependency the hard code is returned.
    const std::uint8_t code = hard_result == kValidationHardDependency   ? kValidationHardDependency
                              : soft_result == kValidationSoftDependency ? kValidationSoftDependency
                                                                         : kValidationValid;
    VK_LOG(DebugLog, "final ret_val {}", code);
    // any_passed only decides whether this line is logged.
    if (any_passed) {
        VK_LOG(DebugLog, "dependency check done");
    }
    return code;
}

}  // namespace vk
