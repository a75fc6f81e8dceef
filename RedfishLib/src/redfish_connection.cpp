/*
 * Checks a connection before use: resolves its host over TCP, stores the family of the first
 * result when it is IPv4 or IPv6, then requires an authentication method to be set.
 */
#include "RedfishLib/redfish_connection.h"

#include <netdb.h>
#include <sys/socket.h>

bool IsValidIPAddress(RedfishConnectionInfo& connection) {
    if (connection.host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (getaddrinfo(connection.host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return false;
    const int family = results->ai_family;
    freeaddrinfo(results);
    if (family != AF_INET && family != AF_INET6) return false;
    connection.addressFamily = family;
    return connection.auth.authMethod != nullptr;
}
