// Status codes of every Redfish library operation.
#pragma once

#include <cstdint>

namespace redfish {

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kGeneralFailure = 0xE000;   // also: or-ed with an HTTP status outside 2xx
constexpr std::uint32_t kCurlFailureBase = 0xC000;  // or-ed with a libcurl error number
constexpr std::uint32_t kCurlNotLoaded = 0xE001;
constexpr std::uint32_t kUsbnicIpmiFailed = 0xE002;
constexpr std::uint32_t kHostLinkSetupFailed = 0xE003;
constexpr std::uint32_t kOutOfMemory = 0xE004;
constexpr std::uint32_t kNoServiceUrl = 0xE005;
constexpr std::uint32_t kNotJson = 0xE006;
constexpr std::uint32_t kJobReadFailed = 0xE007;
constexpr std::uint32_t kJobNotComplete = 0xE008;
constexpr std::uint32_t kJobFailed = 0xE009;
constexpr std::uint32_t kNotInitialised = 0xE00A;
constexpr std::uint32_t kInvalidArgument = 0xE00B;
constexpr std::uint32_t kJobScheduled = 0xE00D;
constexpr std::uint32_t kBmcResetTimeout = 0xE00E;
constexpr std::uint32_t kNoIpmiHelper = 0xE00F;
constexpr std::uint32_t kNoOAuthToken = 0xE010;
constexpr std::uint32_t kJobDeleteFailed = 0xE011;
constexpr std::uint32_t kUsbnetMissingTierF = 0xE012;
constexpr std::uint32_t kUsbnetMissingOlder = 0xE013;

}  // namespace redfish
