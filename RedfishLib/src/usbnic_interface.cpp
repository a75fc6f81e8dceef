/*
 * Implements QRNImplUsbnicInterface on top of a QRNUsbnicIPMIHelper. The constructor reads the BMC
 * type once, and IsTierFHavrik then picks between the TierF and older IPMI commands in every
 * status, address and switch call. Enabling runs the ESXi or Linux path, checks the usbnet module,
 * and reports the address, port and interface name. enabledByMe_ records whether this object
 * switched the link on, and DisableUsbnicInterface switches it off only then; the Force variants
 * act without changing that record.
 */
#include <new>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_xarn.h"
#include "esxi_kernel.h"
#include "redfish_sleep.h"
#include "usbnic_host_net.h"
#include "usbnic_interface_impl.h"
#include "usbnic_linux.h"
#include "vk_common_utility/signals/end_signal.h"

namespace {
// Pause after a successful switch-off, before the call returns.
constexpr std::uint32_t kSwitchOffPauseSeconds = 10;
constexpr std::uint32_t kDefaultHttpsPort = 443;
// Returned by SetUsbnicState for any failed IPMI command, in place of the helper's own code.
constexpr std::uint32_t kRequestFailed = 1;
constexpr std::int32_t kTierFGenerationFloor = 5;  // generations above it answer like TierF
constexpr std::uint8_t kTierFModeOn = 1;
constexpr std::uint8_t kTierFModeOff = 0;
}  // namespace

// When the BMC type cannot be read it is taken as OpenBMC, so IsTierFHavrik is false;
// GetSystemGeneration's result is not used here.
QRNImplUsbnicInterface::QRNImplUsbnicInterface(QRNUsbnicIPMIHelper* helper) : helper_(helper) {
    std::int32_t type = QRNUsbnicIPMIHelper::kBMCTypeOpenBMC;
    if (helper_->GetConnectedBMCType(&type) != 0) type = QRNUsbnicIPMIHelper::kBMCTypeOpenBMC;
    bmcType_ = type;
    helper_->GetSystemGeneration();
}

// A Havrik BMC of generation 6 or more takes the TierF commands; one of generation 5, or an
// OpenBMC, does not.
bool QRNImplUsbnicInterface::IsTierFHavrik() const {
    return bmcType_ == QRNUsbnicIPMIHelper::kBMCTypeHavrik && helper_->Generation() > kTierFGenerationFloor;
}

std::uint32_t QRNImplUsbnicInterface::GetNICStatusByGeneration(std::uint8_t* enabled) {
    bool on = false;
    const std::uint32_t result = IsTierFHavrik() ? helper_->GetNICStatusTierF(&on) : helper_->GetNICStatus(&on);
    // *enabled is written only on success, so a caller's initial value survives a failed query.
    if (result == 0) *enabled = on ? 1 : 0;
    return result;
}

std::uint32_t QRNImplUsbnicInterface::GetUsbnicStatus(std::uint8_t* enabled) {
    if (enabled == nullptr) return redfish::kInvalidArgument;
    return GetNICStatusByGeneration(enabled) != 0 ? redfish::kUsbnicIpmiFailed : 0;
}

std::uint32_t QRNImplUsbnicInterface::GetUsbnicIPAddress(std::string* address) {
    std::string text;
    std::uint32_t result = 0;
    // The IPv6 address is asked for only on a TierF Havrik whose host can bind ::1; otherwise the
    // IPv4 address is read.
    if (IsTierFHavrik() && usbnic::IsIPv6Available()) {
        result = helper_->FormatIPv6Address(&text);
    } else {
        result = helper_->GetNICIpAddr(&text);
    }
    if (result != 0) return result;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    *address = text;
    RF_LOG("USB-NIC IP Addr = %s", text.c_str());
    return 0;
}

std::uint32_t QRNImplUsbnicInterface::GetUsbnicPort(std::uint32_t* port) {
    const std::uint32_t result = helper_->GetNICPort(port);
    RF_LOG("NIC Port num = %d", static_cast<int>(*port));
    return result;
}

// Older BMCs get the mode command, both IP resets, the subnet command and then the VLAN command,
// in that order; the first failure ends the chain with kRequestFailed. TierF needs only the mode
// command.
std::uint32_t QRNImplUsbnicInterface::SetUsbnicState(bool enable) {
    if (IsTierFHavrik()) {
        if (helper_->SetIPandPTModeTierF(enable ? kTierFModeOn : kTierFModeOff) != 0) return kRequestFailed;
        if (!enable) {
            RF_LOG("Disbled USBNIC successfully");
            enabledByMe_ = false;
            return 0;
        }
        const std::uint32_t result = ConfirmSwitchOn();
        if (result != 0) {
            // The link was switched on; only the follow-up query failed.
            RF_LOG("Enabled USBNIC successfully");
            enabledByMe_ = true;
        }
        return result;
    }
    if (helper_->SetIPandPTMode(enable) != 0 || helper_->SetHavrikIPAddr("") != 0 || helper_->SetHostIPAddr("") != 0 ||
        helper_->SetIPSubnetAddr() != 0) {
        return kRequestFailed;
    }
    if (!enable) {
        if (helper_->SetVLANId() != 0) return kRequestFailed;
        RF_LOG("Disbled USBNIC successfully");
        enabledByMe_ = false;
        return 0;
    }
    if (helper_->SetVLANId() == 0) {
        RF_LOG("Enabled USBNIC successfully");
        enabledByMe_ = true;
        return 0;
    }
    // The VLAN command need not work: the link counts as on when it reports so with an address.
    return ConfirmSwitchOn();
}

// Status, address and port are read in that order, and the first failure is returned. A link that
// reports off or has no address still yields 0; in that case enabledByMe_ stays as it was.
std::uint32_t QRNImplUsbnicInterface::ConfirmSwitchOn() {
    std::uint8_t on = 0;
    std::string address;
    std::uint32_t port = 0;
    std::uint32_t result = GetNICStatusByGeneration(&on);
    if (result == 0) result = GetUsbnicIPAddress(&address);
    if (result == 0) result = GetUsbnicPort(&port);
    if (result != 0) return result;
    if (on != 0 && !address.empty()) {
        RF_LOG("Enabled USBNIC successfully");
        enabledByMe_ = true;
    }
    return 0;
}

// Switches on only a link that reports off, then reads the status again, so *enabled holds the
// last reading (0 when a query failed).
std::uint32_t QRNImplUsbnicInterface::GetUsbnicEnableStatus(std::uint8_t* enabled) {
    std::uint8_t on = 0;
    std::uint32_t result = GetNICStatusByGeneration(&on);
    if (result == 0 && on == 0) {
        result = SetUsbnicState(true);
        if (result == 0) result = GetNICStatusByGeneration(&on);
    }
    *enabled = on;
    RF_LOG("USBNIC Enable status = %d, ret = %d", on, static_cast<int>(result));
    return result;
}

std::uint32_t QRNImplUsbnicInterface::RunPlatformPath() {
    std::uint8_t enabled = 0;
    // The enabled flag that the paths write is not used; only their result is.
    if (IsESXiKernel()) {
        RF_LOG("Found ESXi Kernel");
        return EnableUsbnicESXi(&enabled);
    }
    return EnableUsbnicLinux(&enabled);
}

// A failed port query, or a port of 0, becomes 443. The interface name is copied when
// alwaysCopyName is set or when a name is recorded, so the plain enable leaves a caller's name
// untouched when none is known.
std::uint32_t QRNImplUsbnicInterface::ReportAddressPortName(std::string* address, std::uint32_t* port,
                                                            std::string* interfaceName, bool alwaysCopyName) {
    const std::uint32_t result = GetUsbnicIPAddress(address);
    if (result != 0) return result;
    std::uint32_t nicPort = 0;
    const std::uint32_t portResult = helper_->GetNICPort(&nicPort);
    RF_LOG("NIC Port num = %d", static_cast<int>(nicPort));
    if (portResult != 0) {
        RF_LOG("Error encountered while getPort Num, switching to default HTTPS Port: 443");
        nicPort = kDefaultHttpsPort;
    }
    if (nicPort == 0) nicPort = kDefaultHttpsPort;
    if (port != nullptr) *port = nicPort;
    if (interfaceName != nullptr && (alwaysCopyName || !interfaceName_.empty())) {
        *interfaceName = interfaceName_;
        RF_LOG("Interface name = %s", interfaceName_.c_str());
    }
    return 0;
}

std::uint32_t QRNImplUsbnicInterface::EnableUsbnicInterface(std::string* address, std::uint32_t* port,
                                                            std::string* interfaceName) {
    if (address == nullptr) {
        RF_LOG("NULL ! Invalid Input");
        return redfish::kGeneralFailure;
    }
    // The platform path runs first, yet a missing usbnet module outranks its result: the module
    // error is returned whether enabling succeeded or failed.
    const std::uint32_t code = RunPlatformPath();
    if (!usbnic::IsUsbnetModuleLoaded()) {
        RF_LOG("USBNet is not enabled. Please enable USBNet");
        RF_LOG("QRNImplUsbnicInterface::EnableUsbnicInterface Add XARN - USBNET_ERROR");
        WriteXARNMessageForError(USBNET_ERROR);
        // Generation 6 or more gives the TierF code, whatever the BMC type.
        return helper_->GetSystemGeneration() > kTierFGenerationFloor ? redfish::kUsbnetMissingTierF
                                                                      : redfish::kUsbnetMissingOlder;
    }
    if (code != 0) {
        RF_LOG("QRNImplUsbnicInterface::EnableUsbnicInterface Add XARN - USBNIC_ENABLE_ERROR");
        WriteXARNMessageForError(USBNIC_ENABLE_ERROR);
        RF_LOG("Error encountered while enabling interface!! Error Code = 0x%02x", static_cast<unsigned>(code));
        return code;
    }
    RF_LOG("Interface Enabled successfully!!");
    return ReportAddressPortName(address, port, interfaceName, false);
}

std::uint32_t QRNImplUsbnicInterface::ForceEnableUsbnicInterface(std::string* address, std::uint32_t* port,
                                                                 std::string* interfaceName) {
    if (address == nullptr) {
        RF_LOG("NULL ! Invalid Input");
        return redfish::kGeneralFailure;
    }
    // The record is restored after the path, so a forced enable never makes a later
    // DisableUsbnicInterface switch the link off.
    const bool before = enabledByMe_;
    const std::uint32_t code = RunPlatformPath();
    enabledByMe_ = before;
    RF_LOG("Force Enabled USBNIC");
    if (code != 0) {
        WriteXARNMessageForError(USBNIC_ENABLE_ERROR);
        RF_LOG("Error encountered while enabling interface!! Error Code = 0x%02x", static_cast<unsigned>(code));
        return code;
    }
    return ReportAddressPortName(address, port, interfaceName, true);
}

std::uint32_t QRNImplUsbnicInterface::DisableUsbnicInterface() {
    // A link this object did not switch on is left as it is, and 0 is returned.
    if (!enabledByMe_) return 0;
    // Switching the link off is clean-up: its IPMI retries and pause keep their pace after a signal.
    const vk::PaceKept pace;
    if (SetUsbnicState(false) != 0) return redfish::kUsbnicIpmiFailed;
    RedfishSleepSeconds(kSwitchOffPauseSeconds);
    return 0;
}

std::uint32_t QRNImplUsbnicInterface::ForceDisableUsbnicInterface() {
    const vk::PaceKept pace;
    // Switches off whatever the record says and then restores it, so a link this object enabled
    // still counts as its own afterwards.
    const bool before = enabledByMe_;
    const std::uint32_t result = SetUsbnicState(false);
    RF_LOG("Force Disabled USBNIC");
    enabledByMe_ = before;
    if (result != 0) return redfish::kUsbnicIpmiFailed;
    RedfishSleepSeconds(kSwitchOffPauseSeconds);
    return 0;
}

// Returns null when the allocation fails; the caller owns the object, which keeps a pointer to
// `helper`.
IQRNUsbnicInterface* NewUsbnicInterface(QRNUsbnicIPMIHelper& helper) {
    return new (std::nothrow) QRNImplUsbnicInterface(&helper);
}

// `usbnic` must be a QRNImplUsbnicInterface, as the static_cast assumes. switchedOn reports the
// record after the Linux path, which can also be true from an earlier enable.
std::uint32_t EnableUsbnicLinuxFor(IQRNUsbnicInterface& usbnic, bool& switchedOn) {
    auto& object = static_cast<QRNImplUsbnicInterface&>(usbnic);
    std::uint8_t enabled = 0;
    const std::uint32_t result = object.EnableUsbnicLinux(&enabled);
    switchedOn = object.EnabledByMe();
    return result;
}
