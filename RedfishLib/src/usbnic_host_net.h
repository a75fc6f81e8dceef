// The host side of the USB NIC link on Linux: interface ioctls, route-netlink requests and
// the host's own addresses. Every step logs its failure where it happens.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace usbnic {

// 1 up, 0 down, -1 failure.
int is_interface_up(const std::string& name);
// Asks the kernel over route netlink to set the interface up; 0 or -1.
int set_interface_up(const std::string& name);
// Gives the interface the IPv6 address (route netlink); 0 or 0xE003.
std::uint32_t setIPtoUsbnicTierF(const std::string& name, const std::string& address);
// Gives the interface the IPv4 address and sets it up, broadcast, running, multicast.
std::uint32_t SetUsbnicHostAddress(const std::string& name, const std::string& address);

// SIOCGIFINDEX / SIOCGIFNAME; false when the interface is unknown or no socket could be had.
bool InterfaceIndexOf(const std::string& name, std::int32_t& index);
bool InterfaceNameOf(std::int32_t index, std::string& name);
// Every interface index the host has now.
std::set<std::int32_t> InterfaceIndexes();

// The host's IPv4 and IPv6 addresses, without those of the link's own interface (named
// "havrik", or the given index).
std::vector<std::string> ListInterfaceAddresses(std::int32_t ownIndex);
bool checkIPConflict(const std::string& address, bool ipv6, std::int32_t ownIndex);

bool IsIPv6Available();
bool IsUsbnetModuleLoaded();
// True when one line of `lsmod` output has the first word "usbnet".
bool LsmodListsUsbnet(const std::string& output);

}  // namespace usbnic
