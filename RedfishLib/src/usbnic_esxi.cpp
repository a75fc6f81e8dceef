// The ESXi side of the USB NIC bring-up: switch the link on over IPMI and let the host daemon
// map the BMC's address to the hypervisor's network.
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "esxi_kernel.h"
#include "esxi_vswitch_manager.h"
#include "usbnic_address.h"
#include "usbnic_interface_impl.h"

namespace {
// The number of IPMI enable tries before the host mapping is requested anyway.
constexpr int kEnableAttempts = 3;
}

// On a failed status query the code is returned with *enabled 0, since GetNICStatusByGeneration
// leaves `on` untouched then. A link that is already on only has its interface name recorded and
// the daemon mapping requested again; an off link goes through the retried enable.
std::uint32_t QRNImplUsbnicInterface::EnableUsbnicESXi(std::uint8_t* enabled) {
    std::uint8_t on = 0;
    const std::uint32_t status = GetNICStatusByGeneration(&on);
    if (status != 0) {
        *enabled = on;
        return status;
    }
    if (on != 0) {
        RF_LOG("USB-NIC is already enabled. Checking for interface status - ESXi");
        interfaceName_ = GetInterfaceName();
        const std::uint32_t result = CheckVSwitchDetails();
        if (result != 0) return result;
        *enabled = on;
        return 0;
    }
    RF_LOG("Preparing to enable USB-NIC - ESXi");
    const std::uint32_t result = EnableUsbnicESXiWithRetry(&on);
    *enabled = on;
    return result;
}

std::uint32_t QRNImplUsbnicInterface::EnableUsbnicESXiWithRetry(std::uint8_t* enabled) {
    std::uint8_t on = 0;
    std::uint32_t result = 0;
    // Counts down from three and stops at the first try that returns 0; `result` keeps the last
    // try's code.
    for (int count = kEnableAttempts; count >= 1; --count) {
        RF_LOG("Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: %d", count);
        result = GetUsbnicEnableStatus(&on);
        RF_LOG("IPMI ret value = %d", static_cast<int>(result));
        if (result == 0) break;
    }
    std::string address;
    // The daemon mapping is requested even after every enable try failed; that case still ends
    // with kHostLinkSetupFailed once the mapping has succeeded.
    if (GetUsbnicIPAddress(&address) != 0) return redfish::kUsbnicIpmiFailed;
    QRNESXiVirtualSwitchManager manager(address);
    if (!manager.RequestHostNetworkMapping()) {
        RF_LOG("Error occurred for getting IP mapped to host OS from daemon.");
        return redfish::kGeneralFailure;
    }
    *enabled = on;
    RF_LOG("Successfully enabled and configured vSwitch");
    return result != 0 ? redfish::kHostLinkSetupFailed : 0;
}

std::uint32_t QRNImplUsbnicInterface::CheckVSwitchDetails() {
    std::string address;
    if (GetUsbnicIPAddress(&address) != 0) return redfish::kUsbnicIpmiFailed;
    QRNESXiVirtualSwitchManager manager(address);
    if (!manager.RequestHostNetworkMapping()) {
        RF_LOG("Error occured during check vSwitch and other details.");
        return redfish::kGeneralFailure;
    }
    // Logs the IPv4 host address derived from the BMC's; for an IPv6 text HostIPv4Address gives an
    // empty string.
    RF_LOG("Read USBNIC host IP address: %s", usbnic::HostIPv4Address(address).c_str());
    return 0;
}
