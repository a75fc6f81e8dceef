// The Linux enable path of a USB NIC object, as the link-control entries use it.
#pragma once

#include <cstdint>

#include "RedfishLib/usbnic_interface.h"

// Runs the Linux enable path; `switchedOn` tells whether this call switched the link on.
std::uint32_t EnableUsbnicLinuxFor(IQRNUsbnicInterface& usbnic, bool& switchedOn);
