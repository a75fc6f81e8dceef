// The path rule: a resource path from a BMC answer (or a redirect target) is used only as a plain
// path on the connection's own https origin.
#include "curl_path_rule.h"

#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "RedfishLib/redfish_transport.h"

namespace {
constexpr std::size_t kPortBufferSize = 7;
constexpr std::int64_t kDefaultHttpsPort = 443;
constexpr std::int64_t kHighestPort = 65535;
constexpr std::size_t kIPv6Bytes = 16;
constexpr std::size_t kIPv4Bytes = 4;

// Accepts only a path that starts with '/' and holds no '@', space, control byte or DEL, so
// "/redfish/v1/Systems" passes while "redfish/v1" or "/a b" give false.
bool IsPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char c : path) {
        if (c == '@' || c == ' ' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The decimal port of an authority ("" is the https default); -1 when it is not one.
std::int64_t ParsePort(const std::string& text) {
    // An authority without a port text, such as "bmc" or "[fd00::1]", stands for the https default
    // 443.
    if (text.empty()) return kDefaultHttpsPort;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        // The bound is checked after every digit, so "70000" is refused at its fifth digit and a
        // long run of digits can never overflow the 64-bit value.
        value = value * 10 + (c - '0');
        if (value > kHighestPort) return -1;
    }
    return value;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; false when the authority has another form.
bool SplitAuthority(const std::string& authority, std::string& host, std::int64_t& port) {
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // The brackets are dropped from the host: "[fd00::1]:8443" gives host "fd00::1" and port
        // text "8443".
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        if (!rest.empty()) portText = rest.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
        // A second colon without brackets, as in "fd00::1:443", is refused rather than split.
        if (portText.find(':') != std::string::npos) return false;
        // "bmc:" names a port separator with no digits and is refused.
        if (colon != std::string::npos && portText.empty()) return false;
    }
    port = ParsePort(portText);
    // An empty host, as in ":443" or "[]", is refused even when its port is valid.
    return !host.empty() && port >= 0;
}

std::string Unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}
}  // namespace

std::string UrlHost(const RedfishConnectionInfo& connection) {
    return connection.addressFamily == AF_INET6 ? "[" + connection.host + "]" : connection.host;
}

std::string PortText(std::int64_t port) {
    // Five digits of the highest port plus the terminator fit, as does "-1".
    char buffer[kPortBufferSize] = {};
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(port));
    return buffer;
}

bool SameHost(const std::string& urlHost, const std::string& connectionHost) {
    const std::string a = Unbracketed(urlHost);
    const std::string b = Unbracketed(connectionHost);
    unsigned char first[kIPv6Bytes] = {};
    unsigned char second[kIPv6Bytes] = {};
    // Both texts are read as IPv6 first, then as IPv4, and compared byte for byte; when either is
    // not an address of that family, the names are compared letter by letter without case, and the
    // four-iterator std::equal also requires equal length.
    if (::inet_pton(AF_INET6, a.c_str(), first) == 1 && ::inet_pton(AF_INET6, b.c_str(), second) == 1) {
        return ::memcmp(first, second, kIPv6Bytes) == 0;
    }
    if (::inet_pton(AF_INET, a.c_str(), first) == 1 && ::inet_pton(AF_INET, b.c_str(), second) == 1) {
        return ::memcmp(first, second, kIPv4Bytes) == 0;
    }
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return HeaderNameLess::Lower(x) == HeaderNameLess::Lower(y); });
}

std::string AcceptedResourcePath(const RedfishConnectionInfo& connection, const std::string& path) {
    static const std::string kScheme = "https://";
    std::string candidate = path;
    if (path.size() >= kScheme.size() && ::strncasecmp(path.c_str(), kScheme.c_str(), kScheme.size()) == 0) {
        const std::size_t slash = path.find('/', kScheme.size());
        if (slash == std::string::npos) return "";
        std::string host;
        std::int64_t port = 0;
        if (!SplitAuthority(path.substr(kScheme.size(), slash - kScheme.size()), host, port)) return "";
        if (port != connection.port || !SameHost(host, connection.host)) return "";
        candidate = path.substr(slash);
    }
    return IsPlainPath(candidate) ? candidate : "";
}
