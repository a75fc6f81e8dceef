// The records every Redfish object is made from and every request is built from.
#pragma once

#include <cstdint>
#include <string>

class IQRNRedfishAuthMethod;

// Authentication of every request on one connection.
struct RequestAuthInfo {
    static constexpr std::int32_t kToken = 0;  // bearer token issued by the BMC over IPMI
    static constexpr std::int32_t kBasic = 1;  // user name and password
    std::int32_t authKind = kToken;
    IQRNRedfishAuthMethod* authMethod = nullptr;  // not owned
};

// Wait settings of an install.
struct JobWaitStatusInfo {
    std::uint8_t havrikWait = 0;
    std::int32_t readyMaxSeconds = 300;
    std::int32_t readyIntervalSeconds = 30;
    std::int32_t jobMaxSeconds = 1800;
    std::int32_t jobIntervalSeconds = 10;
    std::int32_t startIsEnough = 1;
    std::uint8_t zbmWait = 1;
};

// How to reach the BMC.
struct RedfishConnectionInfo {
    std::int32_t addressFamily = 0;  // written by IsValidIPAddress
    std::int64_t port = 0;
    std::string host;
    std::string interfaceName;  // local interface requests are bound to; may be empty
    RequestAuthInfo auth;
    JobWaitStatusInfo* jobWaitStatusInfo = nullptr;  // not owned
};

// Resolves the host (names too) and stores the family; false for an empty or unresolvable host
// or a record without an authentication object.
bool IsValidIPAddress(RedfishConnectionInfo& connection);
