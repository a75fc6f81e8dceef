// Where a request may go: the connection's own https origin and plain paths on it.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_connection.h"

// The host as a URL writes it: an IPv6 address in square brackets.
std::string UrlHost(const RedfishConnectionInfo& connection);
std::string PortText(std::int64_t port);
// Whether a URL's host names the connection's host: addresses are compared as addresses (so
// "fd12:345::1" is "[fd12:0345:0:0::1]"), names without regard to letter case.
bool SameHost(const std::string& urlHost, const std::string& connectionHost);
