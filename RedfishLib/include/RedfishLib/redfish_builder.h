// Entry of the Redfish library: start, stop and the object factories.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_auth.h"
#include "RedfishLib/redfish_connection.h"
#include "RedfishLib/redfish_service_info.h"
#include "RedfishLib/usbnic_interface.h"

// Objects of the staging on the BMC, made by the factories below.
class IQRNRedfishSoftwareUpdate;
// Forward declarations only: the factories hand out pointers to these, so callers need their
// defining headers to use the objects.
class IQRNRedfishSoftwareInventory;
class IQRNRedfishSystemInfo;
class IQRNRedfishSystemAction;

namespace API_QRN_REDFISH {

// Initialize and Finalize bracket the library's use; each Create call below returns a status and
// hands its new object back through the out pointer.
std::uint32_t Initialize(const std::string& logFilePath);
std::uint32_t Finalize();
std::uint32_t CreateRedfishOAuthAuthIF(IQRNRedfishOAuthMethod** out);
std::uint32_t CreateRedfishBasicAuthIF(const std::string& userName, const std::string& password,
                                       IQRNRedfishBasicAuthMethod** out);
std::uint32_t CreateUsbnicInterface(IQRNUsbnicInterface** out);
// The four staging factories build from one connection record; its authentication object is the
// one RequestAuthInfo points at.
std::uint32_t CreateRedfishUpdateIF(const RedfishConnectionInfo& connection, IQRNRedfishSoftwareUpdate** out);
std::uint32_t CreateRedfishInventoryIF(const RedfishConnectionInfo& connection, IQRNRedfishSoftwareInventory** out);
std::uint32_t CreateRedfishSystemInfoIF(const RedfishConnectionInfo& connection, IQRNRedfishSystemInfo** out);
std::uint32_t CreateRedfishSystemActionIF(const RedfishConnectionInfo& connection, IQRNRedfishSystemAction** out);
// Unlike the factories, this returns a signed generation value, not a status.
std::int32_t GetHostSystemGeneration();
// Unlike the others, hands the object back as the return value and reports no status code.
IQRNRedfishServiceInfo* createRedfishServiceInfoIF(const RedfishConnectionInfo& connection);

}  // namespace API_QRN_REDFISH
