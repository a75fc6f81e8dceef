// USB NIC link: the address rules, the lsmod reading, and the route-netlink requests and
// notification blocks as the kernel defines them.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "esxi_vswitch_manager.h"
#include "usbnic_address.h"
#include "usbnic_host_net.h"
#include "usbnic_netlink.h"

namespace {

// HostIPv4Address gives the host's address beside a BMC address. A text without four dotted parts,
// an IPv6 text or an empty text gives the empty string.
TEST(UsbnicAddress, HostAddressBesideTheBmc) {
    struct Case {
        const char* bmc;
        const char* host;
    } cases[] = {
        {"169.254.0.1", "169.254.0.2"},
        {"169.254.0.2", "169.254.0.5"},
        {"169.254.0.254", "169.254.0.253"},
        {"169.254.0.255", "169.254.0.254"},
        {"128.221.252.1", "128.221.252.2"},
        {"10.1.2.3", "10.1.2.4"},
        {"169.254.0", ""},
        {"fde1::1", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(usbnic::HostIPv4Address(c.bmc), c.host) << c.bmc;

    // The result keeps the full eight-group form with four hex digits per group and changes only
    // the last byte.
    EXPECT_EQ(usbnic::HostIPv6Address("fde1:53ba:e9a0:de11:0000:0000:0000:0001"),
              "fde1:53ba:e9a0:de11:0000:0000:0000:0002");
    // The last byte wraps without carrying into the one before it.
    EXPECT_EQ(usbnic::HostIPv6Address("fde1::12ff"), "fde1:0000:0000:0000:0000:0000:0000:1200");
    EXPECT_EQ(usbnic::HostIPv6Address("169.254.0.1"), "");
}

// SameSubnet compares parsed addresses, so leading zeros, letter case and "::" shortening do not
// matter. IPv6 matches on the first three groups and IPv4 on the first three octets. A text that
// fails to parse, or whose family differs from the flag, never matches, not even itself.
TEST(UsbnicAddress, SubnetsAreComparedAsAddresses) {
    struct Case {
        const char* address;
        const char* other;
        bool ipv6;
        bool same;
    } cases[] = {
        {"fd12:0345:6789:0000:0000:0000:0000:0001", "fd12:345:6789::5", true, true},
        {"FD12:345:6789:ffff::1", "fd12:0345:6789:0:0:0:0:2", true, true},
        {"fde1:53ba:e9a0:de11:0000:0000:0000:0001", "fde1:53ba:e9a0:1::5", true, true},
        {"fd12:0345:6789::1", "fd12:0345:6788::1", true, false},
        {"fd12:0345:6789::1", "fe80::1", true, false},
        {"fd12:0345:6789::1", "169.254.0.2", true, false},
        {"not-an-address", "not-an-address", true, false},
        {"169.254.0.1", "169.254.0.50", false, true},
        {"169.254.0.1", "169.254.1.1", false, false},
        {"fde1:53ba:e9a0:de11::1", "fde1:53ba:e9a0:de11::2", false, false},
    };
    // Each pair is tried in both orders, so the comparison must be symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(usbnic::SameSubnet(c.address, c.other, c.ipv6), c.same) << c.address << " " << c.other;
        EXPECT_EQ(usbnic::SameSubnet(c.other, c.address, c.ipv6), c.same) << c.other << " " << c.address;
    }
}

// SubnetPrefix gives the first three IPv4 octets, or the first three IPv6 groups as written, with
// empty groups skipped: "fe80::1" gives "fe80:1". Too few or too many IPv4 parts, or IPv6 text
// read as IPv4, give "".
TEST(UsbnicAddress, SubnetPrefixDecidesConflicts) {
    struct Case {
        const char* address;
        bool ipv6;
        const char* prefix;
    } cases[] = {
        {"169.254.0.1", false, "169.254.0"},
        {"169.254.0", false, ""},
        {"1.2.3.4.5", false, ""},
        // An IPv6 text read as IPv4 never conflicts.
        {"fde1:53ba:e9a0:de11:0000:0000:0000:0001", false, ""},
        {"fde1:53ba:e9a0:de11:0000:0000:0000:0001", true, "fde1:53ba:e9a0"},
        {"fe80::1", true, "fe80:1"},
        {"::1", true, "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(usbnic::SubnetPrefix(c.address, c.ipv6), c.prefix) << c.address;

    // The candidates come in a fixed order: four IPv4 addresses, or the single IPv6 one.
    EXPECT_EQ(usbnic::CandidateBMCAddresses(false),
              (std::vector<std::string>{"169.254.0.1", "169.254.1.1", "128.221.252.1", "128.221.253.1"}));
    EXPECT_EQ(usbnic::CandidateBMCAddresses(true),
              (std::vector<std::string>{"fde1:53ba:e9a0:de11:0000:0000:0000:0001"}));
}

// EsxiHostAddress takes only four dotted decimal parts with nothing around them. Unlike
// HostIPv4Address it adds one to the last octet, so .254 gives .255 and .255 is refused. On
// refusal the host string stays empty.
TEST(UsbnicAddress, EsxiDaemonTakesOnlyPlainDottedAddresses) {
    struct Case {
        const char* bmc;
        bool valid;
        const char* host;
    } cases[] = {
        {"169.254.0.1", true, "169.254.0.2"},
        {"169.254.0.254", true, "169.254.0.255"},
        {"169.254.0.255", false, ""},
        {"169.254.0.1; reboot", false, ""},
        {"169.254.0.1 ", false, ""},
        {"169.254..1", false, ""},
        {"169.254.0", false, ""},
        {"1690.254.0.1", false, ""},
        {"fde1::1", false, ""},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_EQ(usbnic::EsxiHostAddress(c.bmc, host), c.valid) << c.bmc;
        EXPECT_EQ(host, c.host) << c.bmc;
    }
}

// The match needs "usbnet" as the first word of some line, followed by space, tab, newline or the
// end of the text. "usbnet2", or usbnet named only in the used-by column, does not count.
TEST(UsbnicHost, LsmodMustNameUsbnetExactly) {
    struct Case {
        const char* output;
        bool loaded;
    } cases[] = {
        {"usbnet                 61440  1 cdc_ether\n", true},
        {"cdc_ether              24576  0\nusbnet 61440 1 cdc_ether\n", true},
        {"usbnet\tx\n", true},
        {"usbnet", true},
        {"usbnet2                61440  0\n", false},
        {"cdc_ether 24576 1 usbnet\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(usbnic::LsmodListsUsbnet(c.output), c.loaded) << c.output;
}

// memcpy reads a field at any offset without alignment or aliasing trouble, in host byte order as
// netlink fields are laid out.
template <typename T>
T At(const std::vector<std::uint8_t>& block, std::size_t offset) {
    T value{};
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// The link-up request is a 16-byte netlink header and a 16-byte ifinfomsg. Header flags 0x0005 are
// request plus acknowledgement. The second argument lands in the port-id field at offset 12, with
// sequence 0. The first argument is the interface index at offset 20. The flags and change mask
// both hold the up flag, 1.
TEST(UsbnicNetlink, RequestsHaveTheKernelsLayout) {
    const std::vector<std::uint8_t> up = usbnic::BuildLinkUpRequest(7, 4242);
    ASSERT_EQ(up.size(), 32u);
    EXPECT_EQ(At<std::uint32_t>(up, 0), 32u);
    EXPECT_EQ(At<std::uint16_t>(up, 4), RTM_NEWLINK);
    EXPECT_EQ(At<std::uint16_t>(up, 6), 0x0005);
    EXPECT_EQ(At<std::uint32_t>(up, 8), 0u);
    EXPECT_EQ(At<std::uint32_t>(up, 12), 4242u);
    EXPECT_EQ(up[16], 0);
    EXPECT_EQ(At<std::int32_t>(up, 20), 7);
    EXPECT_EQ(At<std::uint32_t>(up, 24), 1u);
    EXPECT_EQ(At<std::uint32_t>(up, 28), 1u);

    // The address request uses header flags request, ack, create and replace (0x0505). Its
    // ifaddrmsg carries family 10 (IPv6), prefix 64, the permanent flag 0x80, scope 0 and the
    // index. One IFA_LOCAL attribute follows, 4 header bytes plus 16 address bytes, giving 16 + 8
    // + 20 = 44 bytes.
    const std::uint8_t address[16] = {0xfd, 0xe1, 0x53, 0xba, 0xe9, 0xa0, 0xde, 0x11, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::vector<std::uint8_t> add = usbnic::BuildIPv6AddressRequest(9, address);
    ASSERT_EQ(add.size(), 44u);
    EXPECT_EQ(At<std::uint32_t>(add, 0), 44u);
    EXPECT_EQ(At<std::uint16_t>(add, 4), RTM_NEWADDR);
    EXPECT_EQ(At<std::uint16_t>(add, 6), 0x0505);
    EXPECT_EQ(At<std::uint32_t>(add, 12), 0u);
    EXPECT_EQ(add[16], 10);
    EXPECT_EQ(add[17], 64);
    EXPECT_EQ(add[18], 0x80);
    EXPECT_EQ(add[19], 0);
    EXPECT_EQ(At<std::int32_t>(add, 20), 9);
    EXPECT_EQ(At<std::uint16_t>(add, 24), 20);
    EXPECT_EQ(At<std::uint16_t>(add, 26), IFA_LOCAL);
    EXPECT_EQ(std::memcmp(add.data() + 28, address, 16), 0);
}

// A message of `length` bytes of `type`; a new-link message carries `index`.
std::vector<std::uint8_t> Message(std::uint32_t length, std::uint16_t type, std::int32_t index = 0) {
    // The vector is rounded up to the 4-byte netlink alignment while the length field keeps the
    // given value, so Message(15, ...) is 16 bytes that claim 15. The index is written only when
    // the length covers the header plus ifinfomsg, 32 bytes.
    std::vector<std::uint8_t> message(NLMSG_ALIGN(length), 0);
    std::memcpy(message.data(), &length, 4);
    std::memcpy(message.data() + 4, &type, 2);
    if (length >= 32) std::memcpy(message.data() + 20, &index, 4);
    return message;
}
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> block;
    for (const auto& part : parts) block.insert(block.end(), part.begin(), part.end());
    return block;
}
// Truncating a block mimics a receive that ended inside a message.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> block, std::size_t size) {
    block.resize(size);
    return block;
}

// A block is invalid if it is shorter than one header, or if its first length is below 16 or runs
// past the block's end. After a valid first message, the walk stops quietly at a zero length or at
// a message running past the end. Every message read adds its type. A new-link message shorter
// than 32 bytes adds no index.
TEST(UsbnicNetlink, NotificationBlocks) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        bool valid;
        std::vector<std::int32_t> newLinks;
        std::size_t messages;
    } cases[] = {
        {"one new link", Message(32, RTM_NEWLINK, 5), true, {5}, 1},
        {"address event then two new links",
         Join({Message(40, RTM_NEWADDR), Message(36, RTM_NEWLINK, 3), Message(32, RTM_NEWLINK, 8)}),
         true,
         {3, 8},
         3},
        {"too short", std::vector<std::uint8_t>(15, 0), false, {}, 0},
        {"first length 15", Join({Message(15, RTM_NEWLINK), std::vector<std::uint8_t>(16, 0)}), false, {}, 0},
        {"first length past the block", Cut(Message(64, RTM_NEWLINK, 4), 40), false, {}, 0},
        {"new link without its body", Message(20, RTM_NEWLINK), true, {}, 1},
        {"zero length after the first stops the walk",
         Join({Message(32, RTM_NEWLINK, 2), std::vector<std::uint8_t>(32, 0)}),
         true,
         {2},
         1},
        {"second message cut short",
         Cut(Join({Message(32, RTM_NEWLINK, 2), Message(32, RTM_NEWLINK, 6)}), 48),
         true,
         {2},
         1},
    };
    for (const Case& c : cases) {
        const usbnic::NetlinkBlock parsed = usbnic::ParseNetlinkBlock(c.block.data(), c.block.size());
        EXPECT_EQ(parsed.valid, c.valid) << c.name;
        EXPECT_EQ(parsed.newLinks, c.newLinks) << c.name;
        EXPECT_EQ(parsed.types.size(), c.messages) << c.name;
    }
}

// NetlinkErrorOf reads the error field of an NLMSG_ERROR message. 0 is an acknowledgement, a
// kernel error code comes back as given, and a field outside the kernel's negative error range
// becomes -EBADMSG.
TEST(UsbnicNetlink, AcknowledgementAndError) {
    // 36 bytes hold the header, the 4-byte error field at offset 16 and the 16-byte header of the
    // request being answered.
    std::vector<std::uint8_t> ack = Message(36, NLMSG_ERROR);
    std::int32_t error = 1;
    ASSERT_TRUE(usbnic::NetlinkErrorOf(ack.data(), ack.size(), error));
    EXPECT_EQ(error, 0);
    const std::int32_t denied = -1;
    std::memcpy(ack.data() + 16, &denied, 4);
    ASSERT_TRUE(usbnic::NetlinkErrorOf(ack.data(), ack.size(), error));
    EXPECT_EQ(error, -1);
    // Fields the kernel never sends: negating INT_MIN would overflow.
    for (const std::int32_t field : {std::numeric_limits<std::int32_t>::min(), -4096, 5}) {
        std::memcpy(ack.data() + 16, &field, 4);
        ASSERT_TRUE(usbnic::NetlinkErrorOf(ack.data(), ack.size(), error));
        EXPECT_EQ(error, -EBADMSG) << field;
    }
    const std::vector<std::uint8_t> other = Message(32, RTM_NEWLINK, 1);
    EXPECT_FALSE(usbnic::NetlinkErrorOf(other.data(), other.size(), error));
    // 19 bytes cannot hold the header plus the error field (20 bytes), so the read is refused.
    EXPECT_FALSE(usbnic::NetlinkErrorOf(ack.data(), 19, error));
}

}  // namespace

namespace {

// ParseDaemonStatus skips leading blanks and reads the digits that follow. Trailing text is
// allowed after a space but not directly after the digits. Empty, blank, signed or wordy text is
// refused with the status left as it was.
TEST(UsbnicEsxi, DaemonStatusWord) {
    struct Case {
        const char* text;
        bool read;
        int status;
    } cases[] = {
        {"0\n", true, 0},   {"3", true, 3},      {"  12 done\n", true, 12}, {"100\n", true, 10}, {"", false, -1},
        {" \n", false, -1}, {"ok\n", false, -1}, {"0a\n", false, -1},       {"-1\n", false, -1},
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(ParseDaemonStatus(c.text, status), c.read) << c.text;
        EXPECT_EQ(status, c.status) << c.text;
    }
}

}  // namespace
