// The version interpreter.
#include "model/interpreter.h"

#include "utility/utility.h"
#include "vk_action_invoker/version_compare.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_context_evaluator/inventory.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr std::string_view kInventoryName = "sp_inv.xml";
constexpr std::string_view kPackageName = "package.xml";
constexpr std::string_view kNotAvailable = "NotAvailable";

std::string first_display(const std::vector<Display>& displays) {
    return displays.empty() ? std::string() : displays.front().cdata;
}

// Only the bytes a to z change, whatever the locale, so "ab12" and "AB12" give the same key.
std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string pci_key(const std::string& device, const std::string& subdevice, const std::string& vendor,
                    const std::string& subvendor) {
    // For example, device "1", subdevice "2", vendor "3" and subvendor "4" give the key "1_2_3_4".
    return device + "_" + subdevice + "_" + vendor + "_" + subvendor;
}

bool has_unreadable_id(const std::string& device, const std::string& subdevice, const std::string& vendor,
                       const std::string& subvendor) {
    return is_unreadable_hex_id(device) || is_unreadable_hex_id(subdevice) || is_unreadable_hex_id(vendor) ||
           is_unreadable_hex_id(subvendor);
}

// One entry per supported device, for a package whose inventory is missing.
std::vector<VersionEntry> not_available_entries(const PackageXml& package) {
    std::vector<VersionEntry> entries;
    for (const SupportedDevice& device : package.supported_devices) {
        const std::string display = first_display(device.displays);
        // The first display stands for both the device and the application. The installed version
        // is "NotAvailable", with kVersionLess as the comparison.
        entries.push_back(
            VersionEntry{display, package.vendor_version, display, std::string(kNotAvailable), {}, kVersionLess});
    }
    return entries;
}

// The inventory devices that the package names, once per match. A component id of 0 names
// nothing, and a device without PCI identifiers has no PCI key.
std::vector<const InventoryDevice*> get_installed_version(const PackageXml& package, const InventoryXml& inventory) {
    VK_LOG(DebugLog, "get_installed_version() - Begin");
    // Zero ids are collected too; the match below skips them.
    std::vector<std::uint64_t> component_ids;
    std::vector<std::string> pci_keys;
    for (const SupportedDevice& device : package.supported_devices) {
        component_ids.push_back(device.component_id);
        for (const PciInfo& pci : device.pci_info) {
            // An identifier that could not be read matches nothing.
            if (has_unreadable_id(pci.device_id, pci.subdevice_id, pci.vendor_id, pci.subvendor_id)) continue;
            pci_keys.push_back(pci_key(pci.device_id, pci.subdevice_id, pci.vendor_id, pci.subvendor_id));
        }
    }
    std::vector<const InventoryDevice*> matched;
    for (const InventoryDevice& device : inventory.devices) {
        // A device that matches several package ids, or both an id and a PCI key, is pushed once
        // per match, so it yields its entries more than once.
        for (std::uint64_t id : component_ids) {
            if (id != 0 && id == device.component_id) {
                VK_LOG(DebugLog,
                       "get_installed_version() - matched the package.xml package id: {} with inv component id: {}", id,
                       device.component_id);
                matched.push_back(&device);
            }
        }
        const bool has_pci = !device.device_id.empty() && !device.subdevice_id.empty() && !device.vendor_id.empty() &&
                             !device.subvendor_id.empty();
        // An inventory device needs all four identifiers present and readable before it can match
        // by PCI key.
        if (!has_pci ||
            has_unreadable_id(device.device_id, device.subdevice_id, device.vendor_id, device.subvendor_id)) {
            continue;
        }
        const std::string device_key =
            ascii_upper(pci_key(device.device_id, device.subdevice_id, device.vendor_id, device.subvendor_id));
        for (const std::string& key : pci_keys) {
            // Package keys are uppercased at each comparison, while the device key is uppercased
            // once per device.
            if (ascii_upper(key) == device_key) {
                VK_LOG(DebugLog,
                       "get_installed_version() - matched the package.xml package id: {} with inv component id: {}",
                       PackageText(key), PackageText(device_key));
                matched.push_back(&device);
            }
        }
    }
    VK_LOG(DebugLog, "get_installed_version() - End");
    return matched;
}

VersionsResult versions_of(const PackageXml& package, const InventoryXml& inventory) {
    const std::vector<const InventoryDevice*> matched = get_installed_version(package, inventory);
    VersionsResult result;
    // With no match, the result holds one entry with empty versions that carries the inventory's
    // status messages, and its code is written as the update result.
    if (matched.empty()) {
        VK_LOG(DebugLog, "get_versions() - Unsupported QBX");
        VersionEntry entry;
        for (const StatusMessage& message : inventory.status.messages) {
            entry.messages.push_back(message.text);
        }
        result.entries.push_back(std::move(entry));
        VK_LOG(PackageLog, "This Update Package is not compatible with your system Configuration");
        write_update_result(kVersionsNotApplicable, __FILE__, __LINE__);
        result.code = kVersionsNotApplicable;
        return result;
    }
    VK_LOG(DebugLog, "get_versions() - QBX is supported. installed_version vec size is : {}", matched.size());
    for (const InventoryDevice* device : matched) {
        for (const InventoryApplication& application : device->applications) {
            // A matched device with no application of the package's component type adds no entry,
            // yet the code is still kVersionsMatched.
            if (application.component_type != package.component_type) {
                continue;
            }
            result.entries.push_back(VersionEntry{device->display,
                                                  package.vendor_version,
                                                  application.display,
                                                  application.version,
                                                  {},
                                                  version_compare(application.version, package.vendor_version)});
        }
    }
    result.code = kVersionsMatched;
    return result;
}

VersionsResult read_and_interpret(const std::string& package_path, const std::string& inventory_path) {
    VersionsResult result;
    // The default result has code kVersionsUnavailable and no entries.
    if (path_not_exists(package_path)) {
        VK_LOG(DebugLog, "get_versions() - inv.xml or package.xml doesnt exits");
        return result;
    }
    // package.xml is read before the inventory is checked, so a missing inventory can still
    // produce NotAvailable entries. Their code stays kVersionsUnavailable.
    auto package = read_package_xml_file(package_path);
    if (path_not_exists(inventory_path)) {
        if (package) {
            VK_LOG(DebugLog, "get_versions() - package.xml exits");
            result.entries = not_available_entries(package.value());
        }
        return result;
    }
    // An unreadable package.xml gives an empty result even when the inventory exists.
    if (!package) {
        VK_LOG(DebugLog, "get_versions() - Failed to load inv.xml or package.xml");
        return result;
    }
    auto inventory = read_inventory_xml_file(inventory_path);
    if (!inventory) {
        const std::string& type = package.value().component_type;
        // Only APAC and DRVR packages fall back to NotAvailable entries when the inventory cannot
        // be read. Other types get no entries, and the code stays kVersionsUnavailable either way.
        if (type == "APAC" || type == "DRVR") {
            VK_LOG(DebugLog, "get_versions() - package.xml exits");
            result.entries = not_available_entries(package.value());
        } else {
            VK_LOG(DebugLog, "get_versions() - Failed to load inv.xml or package.xml");
        }
        return result;
    }
    VK_LOG(DebugLog, "get_versions() - inv.xml and package.xml exits");
    return versions_of(package.value(), inventory.value());
}

}  // namespace

std::string get_invxml_filename() {
    VK_LOG(DebugLog, "get_invxml_filename() - Begin");
    VK_LOG(DebugLog, "get_invxml_filename() - Inventory filename is: {}", OwnText(kInventoryName));
    VK_LOG(DebugLog, "get_invxml_filename() - End");
    return std::string(kInventoryName);
}

VersionsResult get_versions(const std::string& folder) {
    VK_LOG(DebugLog, "get_versions() - Begin");
    // Both documents are looked for in the same folder.
    const std::string inventory_path = join_folder_and_name(folder, get_invxml_filename());
    const std::string package_path = join_folder_and_name(folder, std::string(kPackageName));
    VK_LOG(DebugLog, "get_versions() - Inv xml path is: {}", PackageText(inventory_path));
    VK_LOG(DebugLog, "get_versions() - Package xml path is: {}", PackageText(package_path));
    VersionsResult result = read_and_interpret(package_path, inventory_path);
    VK_LOG(DebugLog, "get_versions() - End");
    return result;
}

}  // namespace vk
