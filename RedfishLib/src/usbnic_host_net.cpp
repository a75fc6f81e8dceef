/*
 * Carries out the host's half of the USB NIC link on Linux through kernel interfaces. Each
 * function opens its own socket in a vk::UniqueFd that closes it on return, so no socket is shared
 * between calls. Ioctls on an AF_INET datagram socket read or set flags, addresses, indexes and
 * names. Route-netlink messages set a link up or add an IPv6 address, and NetlinkErrorOf reads
 * their replies. Address lists feed the conflict check, a loopback bind probes IPv6 support, and
 * lsmod output shows whether usbnet is loaded.
 */
#include "usbnic_host_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "usbnic_address.h"
#include "usbnic_netlink.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/program_search.h"

namespace usbnic {
namespace {
// How long setIPtoUsbnicTierF waits for the kernel's answer to its address request, in
// milliseconds for poll.
constexpr int kNetlinkReplyTimeoutMs = 10 * 1000;
constexpr std::size_t kLinkUpReplySize = 2048;
constexpr std::size_t kAddressReplySize = 4096;
// These flags are ORed into the interface's current flags, so any flags already set stay set.
constexpr short kHostAddressFlags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
// Interfaces whose name contains this text are left out of the host's address list.
constexpr char kUsbnicName[] = "havrik";
// popen runs this through the shell, so grep narrows the output to lines holding "usbnet"
// anywhere; LsmodListsUsbnet then insists on it as the module name.
constexpr char kLsmodCommand[] = "lsmod | grep usbnet";
constexpr std::size_t kLsmodChunk = 128;

// Zeroes the whole field first and copies at most IFNAMSIZ - 1 bytes, so the name is always
// terminated; a longer name is cut short.
void CopyName(ifreq& request, const std::string& name) {
    std::memset(request.ifr_name, 0, sizeof request.ifr_name);
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
}

// SOCK_CLOEXEC keeps these descriptors out of child processes, such as the shell that popen
// starts.
vk::UniqueFd InetSocket() { return vk::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }
vk::UniqueFd RouteSocket() { return vk::UniqueFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)); }

// A zeroed sockaddr_nl has nl_pid 0, which addresses the kernel. Returns true once sendmsg accepts
// the message; no reply is read here.
bool SendToKernel(int fd, const std::vector<std::uint8_t>& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_name = &kernel;
    header.msg_namelen = sizeof kernel;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    return ::sendmsg(fd, &header, 0) >= 0;
}

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
struct NameIndexDeleter {
    void operator()(struct if_nameindex* list) const { ::if_freenameindex(list); }
};
struct PipeCloser {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};
}  // namespace

// Returns 1 or 0 from the IFF_UP bit in the flags that SIOCGIFFLAGS returns.
int is_interface_up(const std::string& name) {
    vk::UniqueFd fd = InetSocket();
    if (!fd.valid()) {
        RF_LOG("socket : %s", std::strerror(errno));
        return -1;
    }
    ifreq request{};
    CopyName(request, name);
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) < 0) {
        RF_LOG("ioctl : %s", std::strerror(errno));
        return -1;
    }
    const int up = (request.ifr_flags & IFF_UP) != 0 ? 1 : 0;
    RF_LOG("is_interface_up result : [%d]", up);
    return up;
}

int set_interface_up(const std::string& name) {
    vk::UniqueFd fd = RouteSocket();
    if (!fd.valid()) {
        RF_LOG("socket : %s", std::strerror(errno));
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        RF_LOG("bind : %s", std::strerror(errno));
        return -1;
    }
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) {
        RF_LOG("if_nametoindex : %s", std::strerror(errno));
        return -1;
    }
    if (!SendToKernel(fd.get(),
                      BuildLinkUpRequest(static_cast<std::int32_t>(index), static_cast<std::uint32_t>(::getpid())))) {
        RF_LOG("sendmsg : %s", std::strerror(errno));
        return -1;
    }
    std::vector<std::uint8_t> reply(kLinkUpReplySize);
    // A blocking read with no time limit, unlike the wait in setIPtoUsbnicTierF.
    const ssize_t received = ::recv(fd.get(), reply.data(), reply.size(), 0);
    if (received < 0) {
        RF_LOG("recv : %s", std::strerror(errno));
        return -1;
    }
    std::int32_t error = 0;
    // The code treats a negative error code from the reply as a negated errno, hence
    // strerror(-error).
    if (NetlinkErrorOf(reply.data(), static_cast<std::size_t>(received), error) && error < 0) {
        RF_LOG("error : %s", std::strerror(-error));
    }
    RF_LOG("set_interface_up is successful");
    return 0;
}

std::uint32_t setIPtoUsbnicTierF(const std::string& name, const std::string& address) {
    RF_LOG("setIPtoUsbnic17G");
    vk::UniqueFd fd = RouteSocket();
    if (!fd.valid()) {
        RF_LOG("socket : %s", std::strerror(errno));
        return redfish::kHostLinkSetupFailed;
    }
    std::uint8_t bytes[16] = {};
    if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
        RF_LOG("inet_pton : %s", address.c_str());
        return redfish::kHostLinkSetupFailed;
    }
    const unsigned index = ::if_nametoindex(name.c_str());
    if (!SendToKernel(fd.get(), BuildIPv6AddressRequest(static_cast<std::int32_t>(index), bytes))) {
        RF_LOG("sendmsg : %s", std::strerror(errno));
        return redfish::kHostLinkSetupFailed;
    }
    // No reply within ten seconds is only logged, and the address counts as set. A poll failure
    // makes `received` -1, so it is reported through the recv branch with poll's errno.
    pollfd waiter{fd.get(), POLLIN, 0};
    const int ready = ::poll(&waiter, 1, kNetlinkReplyTimeoutMs);
    if (ready == 0) {
        RF_LOG("no data available to receive, timed out");
    } else {
        std::vector<std::uint8_t> reply(kAddressReplySize);
        const ssize_t received = ready < 0 ? -1 : ::recv(fd.get(), reply.data(), reply.size(), 0);
        if (received < 0) {
            RF_LOG("recvmsg: %s", std::strerror(errno));
            return redfish::kHostLinkSetupFailed;
        }
        std::int32_t error = 0;
        if (NetlinkErrorOf(reply.data(), static_cast<std::size_t>(received), error) && error < 0) {
            RF_LOG("netlink error: %s", std::strerror(-error));
            return redfish::kHostLinkSetupFailed;
        }
    }
    RF_LOG("IPv6 address %s set on interface %s ", address.c_str(), name.c_str());
    return 0;
}

std::uint32_t SetUsbnicHostAddress(const std::string& name, const std::string& address) {
    vk::UniqueFd fd = InetSocket();
    if (!fd.valid()) {
        RF_LOG("Socket open to fail");
        return redfish::kHostLinkSetupFailed;
    }
    ifreq request{};
    CopyName(request, name);
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    // The comma expression copies the address into ifr_addr and issues SIOCSIFADDR only after
    // inet_pton has accepted the text; either failure gives the same log and code.
    if (::inet_pton(AF_INET, address.c_str(), &inet.sin_addr) != 1 ||
        (std::memcpy(&request.ifr_addr, &inet, sizeof inet), ::ioctl(fd.get(), SIOCSIFADDR, &request) < 0)) {
        RF_LOG("Unable to set IP addr to Havrik usbnic interface");
        return redfish::kHostLinkSetupFailed;
    }
    // Reads the current flags into the same request so that the OR below keeps them.
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) < 0) {
        RF_LOG("Unable to get IF flags of Havrik usbnic interface");
        return redfish::kHostLinkSetupFailed;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | kHostAddressFlags);
    if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) < 0) {
        RF_LOG("Unable to set IF flags of Havrik usbnic interface");
        return redfish::kHostLinkSetupFailed;
    }
    RF_LOG("Set usbnic host address and IF flags to interface name %s", name.c_str());
    return 0;
}

bool InterfaceIndexOf(const std::string& name, std::int32_t& index) {
    vk::UniqueFd fd = InetSocket();
    if (!fd.valid()) {
        RF_LOG("Failed to create scoket to get interface name %s", name.c_str());
        return false;
    }
    ifreq request{};
    CopyName(request, name);
    if (::ioctl(fd.get(), SIOCGIFINDEX, &request) < 0) {
        RF_LOG("Error occurred while fetching interface index for name : %s", name.c_str());
        return false;
    }
    index = request.ifr_ifindex;
    RF_LOG("Fetched interface index %d for name %s", index, name.c_str());
    return true;
}

bool InterfaceNameOf(std::int32_t index, std::string& name) {
    vk::UniqueFd fd = InetSocket();
    if (!fd.valid()) {
        RF_LOG("Failed to create scoket to get interface index %d", index);
        return false;
    }
    ifreq request{};
    request.ifr_ifindex = index;
    if (::ioctl(fd.get(), SIOCGIFNAME, &request) < 0) {
        RF_LOG("Error occurred while fetching interface name for index : %d", index);
        return false;
    }
    // strnlen keeps the copy within ifr_name even if no terminator is found there.
    name.assign(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ));
    RF_LOG("Fetched interface name %s for index %d", name.c_str(), index);
    return true;
}

std::set<std::int32_t> InterfaceIndexes() {
    std::set<std::int32_t> indexes;
    // if_nameindex returns an array ended by an entry with index 0, or null on failure, which
    // gives an empty set.
    std::unique_ptr<struct if_nameindex, NameIndexDeleter> list(::if_nameindex());
    if (!list) return indexes;
    for (const struct if_nameindex* entry = list.get(); entry->if_index != 0; ++entry) {
        indexes.insert(static_cast<std::int32_t>(entry->if_index));
    }
    return indexes;
}

std::vector<std::string> ListInterfaceAddresses(std::int32_t ownIndex) {
    std::vector<std::string> addresses;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        RF_LOG("failed to getifaddrs");
        return addresses;
    }
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    RF_LOG("Available network interfaces and their IP addresses:");
    // This is 0 when the host has no interface of that name, and then the index test below matches
    // nothing.
    const unsigned usbnicIndex = ::if_nametoindex(kUsbnicName);
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        // An entry is left out when its name holds "havrik", when it has the havrik interface's
        // index, or when it has `ownIndex` and that is positive.
        if (std::strstr(entry->ifa_name, kUsbnicName) != nullptr || (usbnicIndex != 0 && index == usbnicIndex) ||
            (ownIndex > 0 && index == static_cast<unsigned>(ownIndex))) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        // Only IPv4 and IPv6 entries are listed, and both families are returned whatever family a
        // caller checks.
        if (family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
            RF_LOG("%s (IPv4): %s ", entry->ifa_name, text);
        } else if (family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                        sizeof text);
            RF_LOG("%s (IPv6): %s ", entry->ifa_name, text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    return addresses;
}

bool checkIPConflict(const std::string& address, bool ipv6, std::int32_t ownIndex) {
    RF_LOG("checkIPConflict");
    // Both families come back. For IPv6, an IPv4 text fails inet_pton in SameSubnet; for IPv4, an
    // IPv6 text without dots is one part and gives an empty prefix. So neither family conflicts
    // with the other.
    const std::vector<std::string> listed = ListInterfaceAddresses(ownIndex);
    const std::string prefix = SubnetPrefix(address, ipv6);
    RF_LOG("ip subnet: %s", prefix.c_str());
    for (const std::string& other : listed) {
        // The prefixes are only logged; the verdict comes from SameSubnet, which for IPv6 compares
        // bytes rather than these texts.
        const std::string otherPrefix = SubnetPrefix(other, ipv6);
        RF_LOG("ip subnet: %s interface ip subnet: %s", prefix.c_str(), otherPrefix.c_str());
        if (SameSubnet(address, other, ipv6)) {
            RF_LOG("Conflict detected: %s conflicts with %s in subnet %s .0/24", address.c_str(), other.c_str(),
                   prefix.c_str());
            return true;
        }
    }
    RF_LOG("No conflict detected for IP: %s", address.c_str());
    return false;
}

bool IsIPv6Available() {
    vk::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        RF_LOG("Failed to create IPv6 socket.");
        return false;
    }
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // sin6_port is zero, so the kernel picks a free port; a bind failure is read as IPv6 being
    // off.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0) {
        RF_LOG("Failed to bind to ::1. IPv6 may be disabled.");
        return false;
    }
    RF_LOG("Successfully bound to ::1. IPv6 is available on loopback.");
    return true;
}

// Takes each line's first whitespace-delimited word: "usbnet 61440 1 cdc_ether" matches, while
// "mii 20480 1 usbnet" and "usbnet_x 1 0" do not.
bool LsmodListsUsbnet(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            const std::size_t last = line.find_first_of(" \t\r", first);
            if (line.compare(first, last == std::string::npos ? std::string::npos : last - first, "usbnet") == 0) {
                return true;
            }
        }
        // Steps past the newline; a last line without one ends the loop, because end was set to
        // the text's size.
        start = end + 1;
    }
    return false;
}

bool IsUsbnetModuleLoaded() {
    // A pipe that cannot be started counts as the module missing; PipeCloser's pclose waits for
    // the shell on every return.
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(vk::with_program_search_path(kLsmodCommand).c_str(), "r"));
    if (!pipe) return false;
    std::string output;
    char buffer[kLsmodChunk];
    // Reads until fread gives 0, at the end of the output or on an error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    return LsmodListsUsbnet(output);
}

}  // namespace usbnic
