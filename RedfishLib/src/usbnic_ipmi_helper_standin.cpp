// The IPMI helper needs the in-band IPMI library, which is not part of this build yet: it
// cannot be created, so everything that needs it answers as without an IPMI driver.
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "usbnic_linux.h"

bool QRNUsbnicIPMIHelper::Initialize() {
    RF_LOG("RVKIpmi Initialization failed");
    return false;
}
QRNUsbnicIPMIHelper* QRNUsbnicIPMIHelper::GetInstance() { return nullptr; }
void QRNUsbnicIPMIHelper::Release() {}
std::string QRNUsbnicIPMIHelper::GetOAuthToken() { return ""; }
std::uint32_t QRNUsbnicIPMIHelper::GetOAuthTokenLength(std::uint32_t* length) {
    *length = 0;
    return 1;
}
std::uint32_t QRNUsbnicIPMIHelper::GetConnectedBMCType(std::int32_t*) { return 1; }
std::int32_t QRNUsbnicIPMIHelper::GetSystemGeneration() { return 1; }
IQRNUsbnicInterface* NewUsbnicInterface(QRNUsbnicIPMIHelper&) { return nullptr; }
// Reached only with a USB NIC object, which needs the IPMI helper.
std::uint32_t EnableUsbnicLinuxFor(IQRNUsbnicInterface&, bool& switchedOn) {
    switchedOn = false;
    return 0xE000;
}
