// What the update and inventory objects need from the BMC besides Redfish: the IPMI helper's
// answers and the USB network link. One process-wide access object; tests put a scripted one
// in its place.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_connection.h"
#include "RedfishLib/usbnic_interface.h"

class IUpdateBmcAccess {
public:
    virtual ~IUpdateBmcAccess() = default;
    // QRNUsbnicIPMIHelper::Initialize.
    virtual bool InitializeHelper() = 0;
    // Whether a helper instance exists.
    virtual bool HelperAvailable() = 0;
    // 0 and the type (1 Havrik, 2 OpenBMC-based controller), else the failure.
    virtual std::uint32_t GetConnectedBMCType(std::int32_t* type) = 0;
    // The generation 0..7, or a failure code / -1.
    virtual std::int32_t GetSystemGeneration() = 0;
    virtual bool IsIPMIResponsive() = 0;
    virtual std::uint32_t GetLockDownStatus(std::uint8_t* locked) = 0;
    // Switches the link off and on through a service-information object on `initial` and
    // takes the host, port and interface it reports; false when the object cannot be made.
    virtual bool RefreshUsbnicChannel(const RedfishConnectionInfo& initial, std::string& host, std::int64_t& port,
                                      std::string& interfaceName) = 0;
    // A new USB NIC object over the helper, owned by the caller; nullptr when none can be made.
    virtual IQRNUsbnicInterface* NewUsbnicObject() = 0;
};

IUpdateBmcAccess& UpdateBmcAccess();
// Tests only: replaces the access object; nullptr restores the real one.
void SetUpdateBmcAccess(IUpdateBmcAccess* access);
