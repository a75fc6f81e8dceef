// The USB NIC object: switches the BMC's USB network link over IPMI, asks its state, address
// and port, and brings up the host side on Linux or ESXi. It remembers whether it switched
// the link on itself, so a later disable restores what it found.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "RedfishLib/usbnic_interface.h"
#include "RedfishLib/usbnic_ipmi_helper.h"

class QRNImplUsbnicInterface : public IQRNUsbnicInterface {
public:
    // Asks the BMC type (2 when that fails) and the generation over IPMI.
    explicit QRNImplUsbnicInterface(QRNUsbnicIPMIHelper* helper);

    std::uint32_t EnableUsbnicInterface(std::string* address, std::uint32_t* port, std::string* interfaceName) override;
    std::uint32_t DisableUsbnicInterface() override;
    std::uint32_t GetUsbnicStatus(std::uint8_t* enabled) override;
    std::uint32_t ForceEnableUsbnicInterface(std::string* address, std::uint32_t* port,
                                             std::string* interfaceName) override;
    std::uint32_t ForceDisableUsbnicInterface() override;

    std::uint32_t GetNICStatusByGeneration(std::uint8_t* enabled);
    std::uint32_t GetUsbnicIPAddress(std::string* address);
    std::uint32_t GetUsbnicPort(std::uint32_t* port);
    std::uint32_t SetUsbnicState(bool enable);
    // Query; switch on when off; query again.
    std::uint32_t GetUsbnicEnableStatus(std::uint8_t* enabled);

    // Linux host side.
    std::uint32_t EnableUsbnicLinux(std::uint8_t* enabled);
    std::uint32_t WaitForInterfaceInformation(std::uint8_t* enabled);
    std::uint32_t setupHostUsbnicInterface();
    std::uint32_t BringUsbnicInterfaceUp();
    std::uint32_t GetInterfaceIndexByName();
    std::uint32_t GetInterfaceNameByIndex();

    // ESXi host side (the host daemon maps the address).
    std::uint32_t EnableUsbnicESXi(std::uint8_t* enabled);
    std::uint32_t EnableUsbnicESXiWithRetry(std::uint8_t* enabled);
    std::uint32_t CheckVSwitchDetails();

    bool EnabledByMe() const { return enabledByMe_; }
    std::int32_t InterfaceIndex() const { return interfaceIndex_; }
    const std::string& InterfaceName() const { return interfaceName_; }

private:
    bool IsTierFHavrik() const;
    // After a switch-on: status, address and port; enabled by me when the link reports on
    // with an address. The first failing query's result.
    std::uint32_t ConfirmSwitchOn();
    // Runs the platform path (ESXi or Linux) into an enabled byte.
    std::uint32_t RunPlatformPath();
    std::uint32_t ReportAddressPortName(std::string* address, std::uint32_t* port, std::string* interfaceName,
                                        bool alwaysCopyName);
    // The set-up after the BMC was moved to `alternative`: at most once per alternative.
    std::uint32_t RerunAfterMove(const std::string& alternative);
    std::uint32_t MoveBMCv4(const std::string& alternative);
    std::uint32_t SetupIPv6();
    std::uint32_t SetupIPv4();

    QRNUsbnicIPMIHelper* helper_;
    bool enabledByMe_ = false;
    std::int32_t bmcType_ = QRNUsbnicIPMIHelper::kBMCTypeOpenBMC;
    std::int32_t interfaceIndex_ = 0;
    std::string interfaceName_;
    // Alternatives the BMC was moved to during the current set-up.
    std::set<std::string> movedTo_;
};
