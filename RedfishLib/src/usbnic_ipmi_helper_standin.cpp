// The USB NIC object is not part of this build yet: it cannot be made, so the link-control
// entries answer as without one.
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "usbnic_linux.h"

IQRNUsbnicInterface* NewUsbnicInterface(QRNUsbnicIPMIHelper&) { return nullptr; }
// Reached only with a USB NIC object.
std::uint32_t EnableUsbnicLinuxFor(IQRNUsbnicInterface&, bool& switchedOn) {
    switchedOn = false;
    return 0xE000;
}
