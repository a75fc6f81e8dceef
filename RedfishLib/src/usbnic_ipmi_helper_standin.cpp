// The IPMI helper needs the in-band IPMI library, which is not part of this build yet: it
// cannot be created, so everything that needs it answers as without an IPMI driver.
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/usbnic_ipmi_helper.h"

namespace {
// Equal to usbnic_ipmi::kRequestFailed, so callers get the same failure value as when a real
// request fails.
constexpr std::uint32_t kRequestFailed = 1;
}

// Always fails. GetInstance therefore stays null, and Release has nothing to free.
bool QRNUsbnicIPMIHelper::Initialize() {
    RF_LOG("RVKIpmi Initialization failed");
    return false;
}
QRNUsbnicIPMIHelper* QRNUsbnicIPMIHelper::GetInstance() { return nullptr; }
void QRNUsbnicIPMIHelper::Release() {}
// Each query and set command returns kRequestFailed and leaves its output as it was.
// GetOAuthTokenLength is the one exception: it sets the length to 0 first.
std::uint32_t QRNUsbnicIPMIHelper::GetNICStatus(bool*) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::GetNICStatusTierF(bool*) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::GetNICPort(std::uint32_t*) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::GetNICIpAddrLength(std::uint32_t*) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::GetNICIpAddr(std::string*) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetIPandPTMode(bool) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetIPandPTModeTierF(std::uint8_t) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetHavrikIPAddr(const std::string&) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetHavrikIPAddrTierF(const std::string&) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetHostIPAddr(const std::string&) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetHostIPAddrTierF(const std::string&) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetIPSubnetAddr() { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetIPSubnetAddrTierF() { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetVLANId() { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::SetDataForOAuth() { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::GetOAuthTokenLength(std::uint32_t* length) {
    *length = 0;
    return kRequestFailed;
}
// The token reads return an empty string instead of a failure code.
std::string QRNUsbnicIPMIHelper::ReadOAuthTokenData(std::uint32_t, std::uint32_t) { return ""; }
std::string QRNUsbnicIPMIHelper::GetOAuthToken() { return ""; }
std::uint32_t QRNUsbnicIPMIHelper::GetLockDownStatus(bool*) { return kRequestFailed; }
std::uint32_t QRNUsbnicIPMIHelper::GetConnectedBMCType(std::int32_t*) { return kRequestFailed; }
// Gives back 1, kRequestFailed, where a generation is expected.
std::int32_t QRNUsbnicIPMIHelper::GetSystemGeneration() { return kRequestFailed; }
// Reports the BMC as responsive even though no command can be sent.
bool QRNUsbnicIPMIHelper::IsIPMIResponsive() { return true; }
// Reports success and leaves the text as it was; ParseIPv6Address stores nothing.
std::uint32_t QRNUsbnicIPMIHelper::FormatIPv6Address(std::string*) { return 0; }
void QRNUsbnicIPMIHelper::ParseIPv6Address(const std::string&) {}
