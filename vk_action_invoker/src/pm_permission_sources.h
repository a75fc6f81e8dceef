// Where validate_pm_data gets its answers from the BMC. The real sources are the lockdown
// manager's IPMI collector and generation test and the Redfish library's permission read;
// tests hand in their own.
#pragma once

#include <cstdint>

namespace vk {

struct PmPermissionSources {
    bool (*is_tierf_or_higher)();
    std::uint32_t (*redfish_permissions)();
    std::uint32_t (*ipmi_permissions)();
};

PmPermissionSources real_pm_permission_sources();

// validate_pm_data with the given sources; "./package.xml" of the working folder is read.
std::uint8_t validate_pm_data_from(const PmPermissionSources& sources);

}  // namespace vk
