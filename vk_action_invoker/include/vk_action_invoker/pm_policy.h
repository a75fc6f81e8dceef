// The BMC's update-permission policy: may this package be applied from the host?
// Shared by the action invoker and the front end.
#pragma once

#include <cstdint>

namespace vk {

// Permission bits as the BMC states them.
inline constexpr std::uint32_t ALLOW_UPDATES = 1u << 0;
inline constexpr std::uint32_t ALLOW_BIOS_UPDATE = 1u << 1;
inline constexpr std::uint32_t ALLOW_HAVRIK_UPDATE = 1u << 2;
inline constexpr std::uint32_t ALLOW_TS_UPDATE = 1u << 3;
// Redfish source only: the connected BMC is a Havrik / it reports that it is ready.
inline constexpr std::uint32_t kPmHavrikConnected = 1u << 4;
inline constexpr std::uint32_t kPmBmcReady = 1u << 5;

// Results of validate_pm_data besides the "not ready" values (16 to 31).
inline constexpr std::uint8_t kPmAllowed = 0;
inline constexpr std::uint8_t kPmPackageUnreadable = 1;
inline constexpr std::uint8_t kPmRefused = 173;

// Reads the BMC's permission bits (Redfish on TierF and newer servers, IPMI otherwise) and
// applies them to "./package.xml" of the working folder. 0 allowed, 173 refused, 1 package
// description unreadable, or (TierF and newer, Havrik not ready) the low byte of the
// permission value, recognised with pm_result_is_havrik_not_ready.
std::uint8_t validate_pm_data();

// True when a validate_pm_data result says "Havrik BMC not ready": bit 4 set, bit 5 clear.
constexpr bool pm_result_is_havrik_not_ready(std::uint32_t result) {
    return (result & kPmHavrikConnected) != 0 && (result & kPmBmcReady) == 0;
}

}  // namespace vk
