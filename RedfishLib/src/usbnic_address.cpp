/*
 * Computes USB NIC addresses from text alone, with no sockets. It derives host addresses from the
 * BMC's, gives subnet prefixes and comparisons for conflict checks, and supplies the fixed BMC
 * candidates and the ESXi daemon's host address. Texts are parsed and printed with inet_pton and
 * inet_ntop, or split by hand where only parts are needed.
 */
#include "usbnic_address.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace usbnic {
namespace {
constexpr std::uint32_t kLastOctetMask = 0xFF;
constexpr int kIPv6Bytes = 16;
// The first three groups of an IPv6 address: the part a conflict is judged by.
constexpr std::size_t kIPv6SubnetBytes = 6;
constexpr int kDaemonPartMaximum = 254;

// Keeps empty parts: "a..b" gives "a", "", "b", and an empty text gives one empty part, so n
// separators always give n + 1 parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);
    return parts;
}

// Writes all eight groups as four lower-case hex digits with no "::" shortening, so the text is
// always 39 characters long.
std::string FullIPv6(const std::uint8_t (&bytes)[kIPv6Bytes]) {
    std::string text;
    char group[8];
    for (int i = 0; i < kIPv6Bytes; i += 2) {
        std::snprintf(group, sizeof group, "%02x%02x", bytes[i], bytes[i + 1]);
        if (!text.empty()) text += ':';
        text += group;
    }
    return text;
}
}  // namespace

std::string HostIPv4Address(const std::string& bmcAddress) {
    in_addr address{};
    if (::inet_pton(AF_INET, bmcAddress.c_str(), &address) != 1) return "";
    std::uint32_t value = ntohl(address.s_addr);
    const std::uint32_t last = value & kLastOctetMask;
    if (last == 254 || last == 255) {
        value -= 1;
    } else if (last == 2) {
        value += 3;
    } else {
        value += 1;
    }
    address.s_addr = htonl(value);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string HostIPv6Address(const std::string& bmcAddress) {
    std::uint8_t bytes[kIPv6Bytes] = {};
    if (::inet_pton(AF_INET6, bmcAddress.c_str(), bytes) != 1) return "";
    // The byte wraps: a last byte of 0xff becomes 0x00, and the other bytes stay as they were.
    bytes[kIPv6Bytes - 1] = static_cast<std::uint8_t>(bytes[kIPv6Bytes - 1] + 1);
    return FullIPv6(bytes);
}

std::string SubnetPrefix(const std::string& address, bool ipv6) {
    if (!ipv6) {
        const std::vector<std::string> parts = Split(address, '.');
        if (parts.size() != 4) return "";
        return parts[0] + "." + parts[1] + "." + parts[2];
    }
    // Groups are taken as written: "fd12::1" splits into "fd12", "", "1" and gives "fd12:1";
    // SameSubnet compares IPv6 addresses by their bytes instead.
    const std::vector<std::string> parts = Split(address, ':');
    std::string prefix;
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        if (!prefix.empty() && !parts[i].empty()) prefix += ':';
        prefix += parts[i];
    }
    return prefix;
}

bool SameSubnet(const std::string& address, const std::string& other, bool ipv6) {
    if (!ipv6) {
        const std::string prefix = SubnetPrefix(address, false);
        // An empty prefix never matches, so a text that is not four dotted parts shares no subnet,
        // not even with itself.
        return !prefix.empty() && prefix == SubnetPrefix(other, false);
    }
    std::uint8_t first[kIPv6Bytes] = {};
    std::uint8_t second[kIPv6Bytes] = {};
    if (::inet_pton(AF_INET6, address.c_str(), first) != 1 || ::inet_pton(AF_INET6, other.c_str(), second) != 1) {
        return false;
    }
    return std::memcmp(first, second, kIPv6SubnetBytes) == 0;
}

const std::vector<std::string>& CandidateBMCAddresses(bool ipv6) {
    // These are function-local statics built once, so the returned reference stays valid for the
    // program's life.
    static const std::vector<std::string> v4{"169.254.0.1", "169.254.1.1", "128.221.252.1", "128.221.253.1"};
    static const std::vector<std::string> v6{"fde1:53ba:e9a0:de11:0000:0000:0000:0001"};
    return ipv6 ? v6 : v4;
}

bool EsxiHostAddress(const std::string& bmcAddress, std::string& hostAddress) {
    const std::vector<std::string> parts = Split(bmcAddress, '.');
    if (parts.size() != 4) return false;
    int last = 0;
    for (const std::string& part : parts) {
        // Each part must be one to three decimal digits with a value of at most 254; leading zeros
        // pass, so "010" counts as 10.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > kDaemonPartMaximum) return false;
        last = value;
    }
    hostAddress = parts[0] + "." + parts[1] + "." + parts[2] + "." + std::to_string(last + 1);
    return true;
}

}  // namespace usbnic
