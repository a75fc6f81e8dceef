// Package validation: system, operating system, devices and dependencies.
#include "validation_steps.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Bare file names handed to the readers below; kValidationName is only read back after
// create_validation_xml has run.
constexpr char kPackageName[] = "package.xml";
constexpr char kInventoryName[] = "sp_inv.xml";
constexpr char kSmbiosName[] = "smbios_inv.xml";
constexpr char kValidationName[] = "validation.xml";

// On a failed read the target keeps whatever it held, and the failure is only logged at debug
// level, so callers learn of it by comparing the member with its type's default_value().
template <typename T>
void replace_when_read(ReadResult<T> read, T& target) {
    if (read) {
        target = std::move(read).value();
    } else {
        VK_LOG(DebugLog, "Failed to open file with error {}", PackageText(read.error().description));
    }
}

// Package and inventory are read before the SMBIOS step, and generate_smbios_inventory is called
// before its file is read; each of the three members is left unchanged when its read fails.
void read_documents(ValidationContext& context) {
    replace_when_read(read_package_xml_file(kPackageName), context.package_xml);
    replace_when_read(read_inventory_xml_file(kInventoryName), context.inventory_xml);
    generate_smbios_inventory();
    auto smbios = read_smbios_inventory_xml_file(kSmbiosName);
    if (smbios) {
        context.smbios = std::move(smbios).value();
        VK_LOG(DebugLog, "{}", PackageLines(debug_string(context.smbios, DebugLayout::MultiLine)));
    } else {
        VK_LOG(DebugLog, "Failed to open file with error {}", PackageText(smbios.error().description));
    }
}

// An empty list means no filtering, so every inventory device stays; otherwise only devices whose
// fqdd, lowercased, equals a list entry are kept, in inventory order.
void filter_fqdd(ValidationContext& context) {
    if (context.fqdd_list.empty()) {
        return;
    }
    VK_LOG(DebugLog, "vec_fqdd list {}", context.fqdd_list.size());
    std::vector<InventoryDevice> kept;
    for (InventoryDevice& device : context.inventory_xml.devices) {
        // Only the device side is lowercased, so list entries match only if already lowercase:
        // device "NIC.Slot.1" becomes "nic.slot.1" and matches the entry "nic.slot.1" but not
        // "NIC.Slot.1".
        const std::string fqdd = ascii_lower(device.fqdd);
        for (const std::string& wanted : context.fqdd_list) {
            if (fqdd == wanted) {
                VK_LOG(DebugLog, "Filter fqdd_device {}", PackageText(fqdd));
                kept.push_back(std::move(device));
                // The break keeps a device once even if the list names it twice.
                break;
            }
        }
    }
    // Replacing the vector drops the moved-from devices left behind in the loop.
    context.inventory_xml.devices = std::move(kept);
}

// SMBIOS counts as available when any one of these six fields is set.
bool smbios_empty(const SMBIOSInformation& s) {
    return s.bios_version.empty() && s.system_id.empty() && s.service_tag.empty() && s.product_name.empty() &&
           s.oem_name.empty() && s.vendor_name.empty();
}

// An empty supported-systems list passes without setting system_valid. Brands are tried in order
// and stop at the first match, so displays of later brands are never added.
bool system_test(ValidationContext& context) {
    if (context.package_xml.supported_systems.empty()) {
        return true;
    }
    if (smbios_empty(context.smbios)) {
        VK_LOG(DebugLog, "Bios info not available");
        VK_LOG(DebugLog, "System Validation Failed");
        return false;
    }
    if (context.package_xml == PackageXml::default_value()) {
        VK_LOG(DebugLog, "Package.xml info not available");
        VK_LOG(DebugLog, "System Validation Failed");
        return false;
    }
    for (const Brand& brand : context.package_xml.supported_systems) {
        // A brand without models matches any system; e.g. brand A whose models miss, then brand B
        // with none, gives A's and B's displays, system_valid briefly false, then true.
        const bool match = brand.models.empty() || check_dependency_platform(brand.models, context.smbios.system_id);
        auto& displays = context.supported_system_displays;
        displays.insert(displays.end(), brand.displays.begin(), brand.displays.end());
        for (const Model& model : brand.models) {
            displays.insert(displays.end(), model.displays.begin(), model.displays.end());
        }
        if (match) {
            VK_LOG(DebugLog, "System Validation Successfull");
            context.system_valid = true;
            return true;
        }
        context.system_valid = false;
    }
    VK_LOG(DebugLog, "System Validation Failed");
    return false;
}

// Missing documents fail, but a package that lists no operating systems passes; otherwise the
// first inventory system must match one the package supports.
bool os_test(ValidationContext& context) {
    if (context.inventory_xml == InventoryXml::default_value()) {
        VK_LOG(DebugLog, "inventory info not available");
        VK_LOG(DebugLog, "os Validation Failed");
        return false;
    }
    if (context.package_xml == PackageXml::default_value()) {
        VK_LOG(DebugLog, "Package.xml info not available");
        VK_LOG(DebugLog, "os Validation Failed");
        return false;
    }
    if (context.package_xml.supported_operating_systems.empty()) {
        VK_LOG(DebugLog, "OS info not available in package xml");
        return true;
    }
    if (context.inventory_xml.operating_systems.empty()) {
        VK_LOG(DebugLog, "OS info not available in inv xml");
        VK_LOG(DebugLog, "os Validation Failed");
        return false;
    }
    VK_LOG(DebugLog, "get_valid_os() - begin");
    std::vector<OperatingSystem> matched = matching_operating_systems(context.package_xml.supported_operating_systems,
                                                                      context.inventory_xml.operating_systems.front());
    VK_LOG(DebugLog, "get_valid_os() - end");
    if (matched.empty()) {
        context.os_valid = false;
        VK_LOG(DebugLog, "os Validation Failed");
        return false;
    }
    VK_LOG(DebugLog, "OS Validation Successfull");
    // Matches are stored only on success; on failure valid_operating_systems keeps its previous
    // contents.
    context.valid_operating_systems = std::move(matched);
    return true;
}

bool device_test(ValidationContext& context) {
    if (context.inventory_xml == InventoryXml::default_value()) {
        VK_LOG(DebugLog, "inventory info not available");
        return false;
    }
    if (context.package_xml == PackageXml::default_value()) {
        VK_LOG(DebugLog, "Package.xml info not available");
        return false;
    }
    // The matched devices replace context.matched_devices only when at least one device matched.
    std::vector<MatchedDevice> matched = match_devices(context.package_xml, context.inventory_xml);
    if (matched.empty()) {
        VK_LOG(DebugLog, "Device Validation unSuccessfull");
        return false;
    }
    VK_LOG(DebugLog, "Device Validation Successfull");
    context.matched_devices = std::move(matched);
    return true;
}

}  // namespace

// Documents are read and devices filtered before any test, since each test reads those context
// members.
ValidationResult validate_package(ValidationContext& context) {
    VK_LOG(DebugLog, "package validation started");
    read_documents(context);
    filter_fqdd(context);

    ValidationResult result;
    // The && runs each test only if the one before passed, so a system failure leaves the OS and
    // device results in the context untouched; dependencies are checked only when all three pass.
    if (system_test(context) && os_test(context) && device_test(context)) {
        result.code = check_dependencies(context.package_xml, context.inventory_xml, context.smbios.system_id);
    } else {
        VK_LOG(DebugLog, "Validation error ");
        result.code = kValidationFailed;
    }

    // The validation document is created whatever the outcome, and the summary becomes the
    // returned message.
    auto [summary, details] = create_validation_xml(context);
    std::string text;
    int error_number = 0;
    if (read_document(kValidationName, text, error_number)) {
        VK_LOG(SupportLogMarked, "{}", document_log_text(text));
    } else {
        // error_number is filled by read_document on failure and logged as a system error.
        VK_LOG(SupportLogMarked, "Failed to read validation.xml {}", SystemError{error_number});
    }
    if (!details.empty()) {
        VK_LOG(SupportLogMarked, "{}", details);
    }
    result.message = std::move(summary);
    return result;
}

}  // namespace vk
