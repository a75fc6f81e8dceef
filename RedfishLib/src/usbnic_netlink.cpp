/*
 * Builds the two route-netlink requests by writing fields at fixed byte offsets into a zeroed
 * vector, and reads blocks from the kernel by walking their message headers with bounds checks.
 * Fields are copied with memcpy in host byte order, so no access depends on alignment.
 * BuildLinkUpRequest and BuildIPv6AddressRequest produce complete messages of the sizes the header
 * declares. ParseNetlinkBlock gathers types and new-link indexes, and NetlinkErrorOf inspects only
 * the first message of a reply.
 */
#include "usbnic_netlink.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include "vk_common_utility/process/netlink_error.h"

namespace usbnic {
namespace {
constexpr std::size_t kMinimumMessage = 16;  // the netlink message header
constexpr std::uint16_t kLinkUpFlags = NLM_F_REQUEST | NLM_F_ACK;
constexpr std::uint16_t kAddressFlags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_REPLACE | NLM_F_CREATE;
constexpr std::uint8_t kIPv6PrefixLength = 64;

// No bounds check: each builder sizes its vector before writing, and Get's callers check that
// offset plus sizeof(T) lies inside the data.
template <typename T>
void Put(std::vector<std::uint8_t>& block, std::size_t offset, T value) {
    std::memcpy(block.data() + offset, &value, sizeof value);
}
template <typename T>
T Get(const std::uint8_t* data, std::size_t offset) {
    T value{};
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}
}  // namespace

// Header at 0 to 15 (length, type, flags, sequence left 0, sender pid at 12), then ifinfomsg from
// 16: family 0, index at 20, flags at 24, change mask at 28. With the mask set to IFF_UP, only
// that bit changes. The total is 32 bytes.
std::vector<std::uint8_t> BuildLinkUpRequest(std::int32_t interfaceIndex, std::uint32_t senderPid) {
    std::vector<std::uint8_t> block(kLinkUpRequestSize, 0);
    Put<std::uint32_t>(block, 0, kLinkUpRequestSize);
    Put<std::uint16_t>(block, 4, RTM_NEWLINK);
    Put<std::uint16_t>(block, 6, kLinkUpFlags);
    Put<std::uint32_t>(block, 12, senderPid);
    Put<std::int32_t>(block, 20, interfaceIndex);
    Put<std::uint32_t>(block, 24, IFF_UP);
    Put<std::uint32_t>(block, 28, IFF_UP);
    return block;
}

// A 16-byte header, an 8-byte ifaddrmsg (family, prefix, flags, scope 0 at 19, index at 20), then
// one attribute at 24. Its length is 4 header bytes plus 16 address bytes, 20 in all, and the
// address fills 28 to 43, which gives 44 bytes.
std::vector<std::uint8_t> BuildIPv6AddressRequest(std::int32_t interfaceIndex, const std::uint8_t (&address)[16]) {
    std::vector<std::uint8_t> block(kIPv6AddressRequestSize, 0);
    Put<std::uint32_t>(block, 0, kIPv6AddressRequestSize);
    Put<std::uint16_t>(block, 4, RTM_NEWADDR);
    Put<std::uint16_t>(block, 6, kAddressFlags);
    block[16] = AF_INET6;
    block[17] = kIPv6PrefixLength;
    block[18] = IFA_F_PERMANENT;
    Put<std::int32_t>(block, 20, interfaceIndex);
    Put<std::uint16_t>(block, 24, 4 + sizeof address);
    Put<std::uint16_t>(block, 26, IFA_LOCAL);
    std::memcpy(block.data() + 28, address, sizeof address);
    return block;
}

// valid is set once the first message fits; a later malformed message only stops the walk. For 100
// bytes holding messages of 40 and 60, the walk visits offsets 0 and 40, then NLMSG_ALIGN(60) = 60
// reaches the remaining 60 and stops. A new-link message too short for an ifinfomsg is listed in
// types but not in newLinks.
NetlinkBlock ParseNetlinkBlock(const std::uint8_t* data, std::size_t size) {
    NetlinkBlock result;
    if (data == nullptr || size < kMinimumMessage) return result;
    const std::uint32_t first = Get<std::uint32_t>(data, 0);
    if (first < kMinimumMessage || first > size) return result;
    result.valid = true;
    std::size_t offset = 0;
    while (size - offset >= kMinimumMessage) {
        const std::uint32_t length = Get<std::uint32_t>(data, offset);
        // A length shorter than its own header would walk on the spot.
        if (length < kMinimumMessage || length > size - offset) break;
        const std::uint16_t type = Get<std::uint16_t>(data, offset + 4);
        result.types.push_back(type);
        if (type == RTM_NEWLINK && length >= NLMSG_HDRLEN + sizeof(ifinfomsg)) {
            result.newLinks.push_back(Get<std::int32_t>(data, offset + NLMSG_HDRLEN + offsetof(ifinfomsg, ifi_index)));
        }
        const std::size_t next = NLMSG_ALIGN(length);
        if (next >= size - offset) break;
        offset += next;
    }
    return result;
}

// Needs at least 20 bytes: the 16-byte header and the 32-bit error field read right after it.
bool NetlinkErrorOf(const std::uint8_t* data, std::size_t size, std::int32_t& error) {
    if (data == nullptr || size < NLMSG_HDRLEN + sizeof(std::int32_t)) return false;
    if (Get<std::uint16_t>(data, 4) != NLMSG_ERROR) return false;
    error = -vk::netlink_error_number(Get<std::int32_t>(data, NLMSG_HDRLEN));
    return true;
}

}  // namespace usbnic
