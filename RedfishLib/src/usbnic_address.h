// Address rules of the USB NIC link: the host's address beside the BMC's, the /24 (or first
// three IPv6 groups) a conflict is judged by, and the BMC's alternative addresses.
#pragma once

#include <string>
#include <vector>

namespace usbnic {

// IPv4 host address for a BMC address: last octet 254 or 255 minus 1, 2 plus 3, else plus 1
// (carrying into the upper octets); "" when the text is no IPv4 address.
std::string HostIPv4Address(const std::string& bmcAddress);
// IPv6 host address: the BMC's 16 bytes with 1 added to the last (no carry), written in full;
// "" when the text is no IPv6 address.
std::string HostIPv6Address(const std::string& bmcAddress);
// "a.b.c" for "a.b.c.d" (anything but four parts gives ""); IPv6: the first three groups.
std::string SubnetPrefix(const std::string& address, bool ipv6);
// Whether two addresses lie in the subnet a conflict is judged by: IPv4 texts by their prefix
// above; IPv6 by the address bytes of the first three groups, so that "fd12:0345:6789::1" and
// "fd12:345:6789:1::5" share theirs. A text that is no address of the family shares none.
bool SameSubnet(const std::string& address, const std::string& other, bool ipv6);
// The BMC's alternative addresses, in the order they are tried.
const std::vector<std::string>& CandidateBMCAddresses(bool ipv6);

// The ESXi daemon's addresses: four decimal parts 0 to 254; the host is the BMC plus 1 in the
// last part. False when the BMC address is not such a text.
bool EsxiHostAddress(const std::string& bmcAddress, std::string& hostAddress);

}  // namespace usbnic
