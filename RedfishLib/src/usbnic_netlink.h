// Route-netlink messages of the USB NIC bring-up: the two requests the library sends and the
// reading of what the kernel sends back (link notifications and acknowledgements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbnic {

constexpr std::size_t kLinkUpRequestSize = 32;
constexpr std::size_t kIPv6AddressRequestSize = 44;

// RTM_NEWLINK asking the kernel to set IFF_UP on the interface.
std::vector<std::uint8_t> BuildLinkUpRequest(std::int32_t interfaceIndex, std::uint32_t senderPid);
// RTM_NEWADDR giving the interface a permanent IPv6 address with a /64 prefix.
std::vector<std::uint8_t> BuildIPv6AddressRequest(std::int32_t interfaceIndex, const std::uint8_t (&address)[16]);

// One received block of route-netlink messages.
struct NetlinkBlock {
    bool valid = false;                  // false: too short, or a first message that cannot be whole
    std::vector<std::uint16_t> types;    // type of every message walked, in order
    std::vector<std::int32_t> newLinks;  // interface index of every new-link message, in order
};
NetlinkBlock ParseNetlinkBlock(const std::uint8_t* data, std::size_t size);

// The kernel's answer to a request: true with the (negative) error number when the block
// starts with an error message; an acknowledgement carries 0, and a field that is no errno negated
// reads as -EBADMSG.
bool NetlinkErrorOf(const std::uint8_t* data, std::size_t size, std::int32_t& error);

}  // namespace usbnic
