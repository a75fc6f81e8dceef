// The BMC's update-permission policy.
#include "vk_action_invoker/pm_policy.h"

#include "RedfishLib/redfish_flat.h"
#include "pm_permission_sources.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kPackageXmlPath[] = "./package.xml";
constexpr char kBiosComponentType[] = "BIOS";
constexpr char kBmcFirmwareCategory[] = "Havrik with Tessel Controller";
// Masks the permission word down to the 8 bits that fit the uint8_t result.
constexpr std::uint32_t kLowByte = 0xFF;

std::uint32_t redfish_permissions() { return GetBMCUpdatePermissions(); }

// The package-specific tests; each may refuse, and each logs its own refusal.
std::uint8_t apply_to_package(std::uint32_t permissions) {
    // An empty result means the package description could not be read; the package tests are then
    // skipped.
    auto package = read_package_xml_file(kPackageXmlPath);
    if (!package) {
        VK_LOG(DebugLog, "validate_pm_data() - end");
        return kPmPackageUnreadable;
    }
    const PackageXml& description = package.value();
    std::uint8_t result = kPmAllowed;
    // None of the tests returns early: every one that applies logs its refusal. For example, a
    // package in kBmcFirmwareCategory with neither ALLOW_HAVRIK_UPDATE nor ALLOW_TS_UPDATE set
    // logs two refusals and returns kPmRefused once.
    if ((permissions & ALLOW_BIOS_UPDATE) == 0 && description.component_type == kBiosComponentType) {
        VK_LOG(DebugLog, "Found BIOS update package.. Update not allowed!!!");
        result = kPmRefused;
    }
    if ((permissions & ALLOW_HAVRIK_UPDATE) == 0 && description.category == kBmcFirmwareCategory) {
        VK_LOG(DebugLog, "Found Havrik update package.. Update not allowed!!!");
        result = kPmRefused;
    }
    if ((permissions & ALLOW_TS_UPDATE) == 0 && description.category == kBmcFirmwareCategory) {
        VK_LOG(DebugLog, "Found TS update package.. Update not allowed!!!");
        result = kPmRefused;
    }
    return result;
}

}  // namespace

PmPermissionSources real_pm_permission_sources() {
    // Fields in struct order: the tier test, then the Redfish read, then the IPMI flags.
    return PmPermissionSources{&get_is_system_tierf_or_higher, &redfish_permissions, &get_pm_allow_flags};
}

std::uint8_t validate_pm_data_from(const PmPermissionSources& sources) {
    VK_LOG(DebugLog, "validate_pm_data() - Begin");
    // The tier picks the source of the permission word: Redfish at tierf or higher, IPMI below it.
    const bool tierf = sources.is_tierf_or_higher();
    std::uint32_t permissions = 0;
    if (tierf) {
        VK_LOG(DebugLog, "get_redfish_pm_details for TierF: Start");
        permissions = sources.redfish_permissions();
    } else {
        permissions = sources.ipmi_permissions();
    }
    VK_LOG(DebugLog, "pm_data = {}", permissions);

    // The connected and ready bits are tested only on the Redfish path; IPMI words go straight to
    // the update tests.
    if (tierf) {
        if ((permissions & kPmHavrikConnected) == 0) {
            VK_LOG(DebugLog, "Connected BMC Type is not Havrik!!!");
            // A BMC that is not Havrik allows the update without the package being read.
            return kPmAllowed;
        }
        VK_LOG(DebugLog, "Connected BMC Type is Havrik!!!");
        if ((permissions & kPmBmcReady) == 0) {
            VK_LOG(DebugLog, "Connected BMC Type is Havrik && is not ready!!!");
            VK_LOG(PackageLog, "Failed to retrieve PM data since havrik is not in ready state");
            // Here the result is the permission word cut to its low 8 bits, not one of the fixed
            // kPm codes.
            return static_cast<std::uint8_t>(permissions & kLowByte);
        }
        VK_LOG(DebugLog, "Connected BMC Type is Havrik && is ready!!!");
    }

    std::uint8_t result = kPmAllowed;
    // Without ALLOW_UPDATES the package file is never opened.
    if ((permissions & ALLOW_UPDATES) == 0) {
        VK_LOG(DebugLog, "updates are not allowed!!!");
        result = kPmRefused;
    } else {
        result = apply_to_package(permissions);
        // Returned before the closing log line, since apply_to_package already logged its own end.
        if (result == kPmPackageUnreadable) {
            return result;
        }
    }
    VK_LOG(DebugLog, "validate_pm_data() - end {}", result);
    return result;
}

// The public entry binds the real sources; other sources go through validate_pm_data_from.
std::uint8_t validate_pm_data() { return validate_pm_data_from(real_pm_permission_sources()); }

}  // namespace vk
