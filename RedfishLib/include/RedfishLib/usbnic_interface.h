// Control of the BMC's USB network link (the "USB NIC").
#pragma once

#include <cstdint>
#include <string>

// Operations on the USB network link that answer a status code. The CRUD facade treats 0 from the
// enable call as success and then uses the address, port and interface name from its
// out-parameters as the connection's host.
class IQRNUsbnicInterface {
public:
    virtual ~IQRNUsbnicInterface() = default;
    // Fills all three out-parameters; the facade adds brackets to an IPv6 address after this call
    // returns.
    virtual std::uint32_t EnableUsbnicInterface(std::string* address, std::uint32_t* port,
                                                std::string* interfaceName) = 0;
    virtual std::uint32_t DisableUsbnicInterface() = 0;
    virtual std::uint32_t GetUsbnicStatus(std::uint8_t* enabled) = 0;
    virtual std::uint32_t ForceEnableUsbnicInterface(std::string* address, std::uint32_t* port,
                                                     std::string* interfaceName) = 0;
    virtual std::uint32_t ForceDisableUsbnicInterface() = 0;
};
