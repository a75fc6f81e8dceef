// The Linux side of the USB NIC bring-up: find the link's own interface from the kernel's
// new-link notification, bring it up, give it the host address, and move the BMC to an
// alternative address when its subnet collides with one the host uses.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "esxi_kernel.h"
#include "redfish_sleep.h"
#include "usbnic_address.h"
#include "usbnic_host_net.h"
#include "usbnic_interface_impl.h"
#include "usbnic_netlink.h"
#include "vk_common_utility/files/unique_fd.h"

namespace {
// The enable-status query is retried up to three times; the first success stops it.
constexpr int kEnableAttempts = 3;
constexpr std::uint32_t kHavrikSettleSeconds = 10;
// The pause after the enable-status query and before watching for notifications: 10 s for a
// Havrik, 20 s for any other BMC type.
constexpr std::uint32_t kOtherSettleSeconds = 20;
// The deadline counts only the 100 ms pauses, not time spent in recv or parsing, so about 450
// checks fit before it is reached.
constexpr std::uint64_t kNotificationWaitMs = 45 * 1000;
// The notification wait looks at the socket, then pauses this long through the one sleep.
constexpr std::uint64_t kNotificationPollMs = 100;
constexpr std::uint32_t kInterfaceStatePauseSeconds = 5;
constexpr std::uint32_t kIPv6PauseSeconds = 2;
constexpr std::uint32_t kHostAddressPauseSeconds = 5;
// One recv reads at most this many bytes of a notification datagram.
constexpr std::size_t kNotificationBlockSize = 4096;
// ORed onto the interface's current flags, so its other flags are kept.
constexpr short kUpAndRunning = IFF_UP | IFF_RUNNING;
// Passed to SetIPandPTModeTierF when the BMC's IPv6 address is moved.
constexpr std::uint8_t kTierFModeOn = 1;
}  // namespace

// On failure interfaceIndex_ keeps its old value.
std::uint32_t QRNImplUsbnicInterface::GetInterfaceIndexByName() {
    std::int32_t index = 0;
    if (!usbnic::InterfaceIndexOf(interfaceName_, index)) return redfish::kHostLinkSetupFailed;
    interfaceIndex_ = index;
    return 0;
}

// On failure interfaceName_ keeps its old value.
std::uint32_t QRNImplUsbnicInterface::GetInterfaceNameByIndex() {
    std::string name;
    if (!usbnic::InterfaceNameOf(interfaceIndex_, name)) return redfish::kHostLinkSetupFailed;
    interfaceName_ = name;
    return 0;
}

// First asks the kernel for the name at interfaceIndex_ and adopts it, so later name-based steps
// (is_interface_up and address setting) use the kernel's name. It then reads the flags and writes
// UP and RUNNING only when IFF_UP is missing; an interface that is already up is left unchanged
// and returns 0.
std::uint32_t QRNImplUsbnicInterface::BringUsbnicInterfaceUp() {
    vk::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        RF_LOG("Error for creating scoket for interface Name: %s", interfaceName_.c_str());
        return redfish::kHostLinkSetupFailed;
    }
    ifreq request{};
    request.ifr_ifindex = interfaceIndex_;
    if (::ioctl(fd.get(), SIOCGIFNAME, &request) == 0) {
        const std::string kernelName(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ));
        if (kernelName != interfaceName_) {
            RF_LOG("Interface Name: %s, alternate interface name %s", kernelName.c_str(), interfaceName_.c_str());
            interfaceName_ = kernelName;
        }
    } else {
        // Without the kernel's name the flags request names no interface and fails.
        std::memset(request.ifr_name, 0, sizeof request.ifr_name);
    }
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) < 0) {
        RF_LOG("Error (%d) for getting the interface status : %d (index), %s", errno, interfaceIndex_,
               interfaceName_.c_str());
        return redfish::kHostLinkSetupFailed;
    }
    RF_LOG("Interface %s status flags: %d", interfaceName_.c_str(), request.ifr_flags);
    if ((request.ifr_flags & IFF_UP) != 0) {
        RF_LOG("Interface name %s status is UP", interfaceName_.c_str());
        return 0;
    }
    RF_LOG("Interface name %s status is DOWN. Bring interface is UP.", interfaceName_.c_str());
    // The request still holds the name filled in by SIOCGIFNAME, which the set call needs to find
    // the interface.
    request.ifr_flags = static_cast<short>(request.ifr_flags | kUpAndRunning);
    if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) < 0) {
        RF_LOG("Error for setting the status as running for interface %s", interfaceName_.c_str());
        return redfish::kHostLinkSetupFailed;
    }
    RF_LOG("Set the status for %s as 'UP'", interfaceName_.c_str());
    return 0;
}

// movedTo_ holds every alternative the BMC was moved to since the last fresh setup, which clears
// it. Each nested rerun of the whole setup needs an address not tried before, so the recursion
// cannot repeat the same move.
std::uint32_t QRNImplUsbnicInterface::RerunAfterMove(const std::string& alternative) {
    // A BMC that keeps its old address would send the set-up round for ever.
    if (!movedTo_.insert(alternative).second) {
        RF_LOG("BMC already moved to %s once; giving up", alternative.c_str());
        return redfish::kHostLinkSetupFailed;
    }
    return setupHostUsbnicInterface() != 0 ? redfish::kHostLinkSetupFailed : 0;
}

// On a conflict, the first candidate with no conflict becomes the BMC's address and the whole
// setup reruns. If every candidate conflicts too, the loop ends and setup continues with the
// original address.
std::uint32_t QRNImplUsbnicInterface::SetupIPv6() {
    std::string address;
    if (helper_->FormatIPv6Address(&address) != 0) return redfish::kUsbnicIpmiFailed;
    RF_LOG("usbnic ip: %s", address.c_str());
    if (usbnic::checkIPConflict(address, true, interfaceIndex_)) {
        RF_LOG("conflict detected for IP: %s", address.c_str());
        for (const std::string& alternative : usbnic::CandidateBMCAddresses(true)) {
            if (usbnic::checkIPConflict(alternative, true, interfaceIndex_)) continue;
            helper_->ParseIPv6Address(alternative);
            if (helper_->SetIPandPTModeTierF(kTierFModeOn) != 0) return redfish::kUsbnicIpmiFailed;
            return RerunAfterMove(alternative);
        }
    }
    const std::string host = usbnic::HostIPv6Address(address);
    RF_LOG("assigning host IP6 address as [%s]", host.c_str());
    if (usbnic::setIPtoUsbnicTierF(interfaceName_, host) != 0) return redfish::kHostLinkSetupFailed;
    // Gives the address time to settle before the caller goes on.
    RedfishSleepSeconds(kHostAddressPauseSeconds);
    return 0;
}

// The four IPMI settings run in order and stop at the first failure. Either way the setup reruns;
// only a VLAN failure returns an IPMI error. If the move did not take effect, the rerun still sees
// the conflict and picks the same alternative again, so RerunAfterMove ends it with
// kHostLinkSetupFailed.
std::uint32_t QRNImplUsbnicInterface::MoveBMCv4(const std::string& alternative) {
    if (helper_->SetIPandPTMode(true) != 0 || helper_->SetHavrikIPAddr(alternative) != 0 ||
        helper_->SetHostIPAddr("") != 0 || helper_->SetIPSubnetAddr() != 0) {
        return RerunAfterMove(alternative);
    }
    if (helper_->SetVLANId() != 0) {
        RF_LOG("Error: Failed to  set USBnic IP");
        return redfish::kUsbnicIpmiFailed;
    }
    RF_LOG("USBNnic ip set successfully");
    return RerunAfterMove(alternative);
}

// Same flow as SetupIPv6: the first conflict-free candidate triggers a move and a rerun. Otherwise
// the host address is derived from the BMC's current address.
std::uint32_t QRNImplUsbnicInterface::SetupIPv4() {
    std::string address;
    if (GetUsbnicIPAddress(&address) != 0) return redfish::kUsbnicIpmiFailed;
    if (usbnic::checkIPConflict(address, false, interfaceIndex_)) {
        for (const std::string& alternative : usbnic::CandidateBMCAddresses(false)) {
            if (usbnic::checkIPConflict(alternative, false, interfaceIndex_)) continue;
            return MoveBMCv4(alternative);
        }
    }
    const std::string host = usbnic::HostIPv4Address(address);
    RF_LOG("Read USBNIC host IP address: %s", host.c_str());
    if (usbnic::SetUsbnicHostAddress(interfaceName_, host) != 0) return redfish::kHostLinkSetupFailed;
    RedfishSleepSeconds(kHostAddressPauseSeconds);
    return 0;
}

// The steps are: ioctl bring-up, a 5 s pause, a recheck with a netlink fallback, then IPv6 only
// for a Tier-F Havrik on a host with IPv6, and IPv4 otherwise. RerunAfterMove calls this again, so
// every rerun repeats the bring-up and its pauses.
std::uint32_t QRNImplUsbnicInterface::setupHostUsbnicInterface() {
    RF_LOG("setupHostUsbnicInterface");
    if (BringUsbnicInterfaceUp() != 0) return redfish::kHostLinkSetupFailed;
    RedfishSleepSeconds(kInterfaceStatePauseSeconds);
    if (usbnic::is_interface_up(interfaceName_) != 1) {
        RF_LOG("Interface is not 'UP' yet, let try to bring it up with netlink");
        // Best effort: address setup follows whatever this returns.
        usbnic::set_interface_up(interfaceName_);
    }
    if (IsTierFHavrik() && usbnic::IsIPv6Available()) {
        RedfishSleepSeconds(kIPv6PauseSeconds);
        return SetupIPv6();
    }
    return SetupIPv4();
}

// The socket is bound to link notifications, and the existing indexes are captured, before the
// enable-status query and the settle pause. Notifications that arrive during the pause therefore
// wait on the socket. *enabled reports the queried status even when the later wait fails.
std::uint32_t QRNImplUsbnicInterface::WaitForInterfaceInformation(std::uint8_t* enabled) {
    vk::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        RF_LOG("Error encountered with value = [%d] [%s]", -1, std::strerror(errno));
        *enabled = 0;
        return redfish::kHostLinkSetupFailed;
    }
    // Only an interface that is not there yet can be the link's own.
    const std::set<std::int32_t> known = usbnic::InterfaceIndexes();
    std::uint8_t on = 0;
    std::uint32_t result = 0;
    for (int attempt = 0; attempt < kEnableAttempts; ++attempt) {
        result = GetUsbnicEnableStatus(&on);
        if (result == 0) break;
    }
    *enabled = on;
    RedfishSleepSeconds(bmcType_ == QRNUsbnicIPMIHelper::kBMCTypeHavrik ? kHavrikSettleSeconds : kOtherSettleSeconds);
    // A failed query or a disabled link returns only after the settle pause.
    if (result != 0 || on == 0) return redfish::kUsbnicIpmiFailed;

    RF_LOG("waiting for interface information");
    std::vector<std::uint8_t> block(kNotificationBlockSize);
    // poll has a zero timeout and never blocks, so the 100 ms sleep is the only wait. EINTR is
    // handled like nothing ready.
    for (std::uint64_t waited = 0;;) {
        pollfd waiter{fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiter, 1, 0);
        if (ready < 0 && errno != EINTR) {
            RF_LOG("Error encountered with value = [%d] [%s]", ready, std::strerror(errno));
            return redfish::kHostLinkSetupFailed;
        }
        if (ready > 0) {
            const ssize_t received = ::recv(fd.get(), block.data(), block.size(), 0);
            if (received < 0) {
                RF_LOG("Error encountered with value = [%d] [%s]", -1, std::strerror(errno));
                return redfish::kHostLinkSetupFailed;
            }
            RF_LOG("Netlink message length = %d", static_cast<int>(received));
            const usbnic::NetlinkBlock parsed =
                usbnic::ParseNetlinkBlock(block.data(), static_cast<std::size_t>(received));
            // A malformed block ends the wait with failure instead of waiting for another block.
            if (!parsed.valid) return redfish::kHostLinkSetupFailed;
            std::int32_t found = 0;
            for (std::size_t i = 0; i < parsed.types.size(); ++i) RF_LOG("Netlink message Type = %d", parsed.types[i]);
            // The last new index that is not in the snapshot and whose name resolves wins. With
            // newLinks {2, 7, 9}, 2 known, and 7 and 9 resolving, 9 is chosen. Index 0 counts as
            // none found.
            for (std::int32_t index : parsed.newLinks) {
                RF_LOG("Interface Index: %d", index);
                if (known.count(index) != 0) continue;
                std::string name;
                if (usbnic::InterfaceNameOf(index, name)) {
                    RF_LOG("Interface Index: %d, interface name: %s", index, name.c_str());
                    found = index;
                }
            }
            if (found != 0) {
                interfaceIndex_ = found;
                if (GetInterfaceNameByIndex() != 0) return redfish::kHostLinkSetupFailed;
                // A fresh setup may move the BMC to any alternative again.
                movedTo_.clear();
                return setupHostUsbnicInterface();
            }
            // Another interface's event: keep waiting for the link's own, within the deadline.
        }
        // The deadline is checked after unrelated events too, so a busy stream of notifications
        // cannot extend the wait.
        if (waited >= kNotificationWaitMs) {
            RF_LOG("Error encountered with value = [%d] [%s]", 0, std::strerror(0));
            return redfish::kHostLinkSetupFailed;
        }
        vk::sleep_ms(kNotificationPollMs);
        waited += kNotificationPollMs;
    }
}

// There are three paths. Already on and not OpenBMC: reuse the existing interface by name and set
// it up. Already on with OpenBMC: disable it first, then wait like a fresh enable. Off: wait for
// the new link's notification. On a setup failure in the first path, *enabled is left unwritten.
std::uint32_t QRNImplUsbnicInterface::EnableUsbnicLinux(std::uint8_t* enabled) {
    // bmcType_ changes only when the type query succeeds; a failure returns 1 with *enabled
    // untouched.
    std::int32_t type = bmcType_;
    if (helper_->GetConnectedBMCType(&type) != 0) {
        RF_LOG("Failed to retreive BMC type.");
        return 1;
    }
    bmcType_ = type;
    std::uint8_t on = 0;
    const std::uint32_t status = GetNICStatusByGeneration(&on);
    if (status != 0) {
        *enabled = on;
        return status;
    }
    if (on != 0 && bmcType_ != QRNUsbnicIPMIHelper::kBMCTypeOpenBMC) {
        RF_LOG("USB-NIC is already enabled. Checking for interface status.");
        interfaceName_ = GetInterfaceName();
        std::uint32_t result = GetInterfaceIndexByName();
        if (result == 0) {
            movedTo_.clear();
            result = setupHostUsbnicInterface();
        }
        if (result != 0) return result;
        *enabled = on;
        return 0;
    }
    if (on != 0) {
        RF_LOG("USB-NIC is already enabled. Disabling usbnic for OpenBMC.");
        // The flag is raised only for the duration of the disable call and lowered right after.
        enabledByMe_ = true;
        DisableUsbnicInterface();
        enabledByMe_ = false;
        on = 0;
    }
    RF_LOG("Preparing to enable USB-NIC");
    const std::uint32_t result = WaitForInterfaceInformation(&on);
    *enabled = on;
    return result;
}
