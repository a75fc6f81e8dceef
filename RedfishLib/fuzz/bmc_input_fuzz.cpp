// Parsers of what a BMC sends: the response header block, Redfish error bodies for the XARN
// record, the UpdateService body and resource paths from answers; and of what reaches the USB
// NIC bring-up: route-netlink blocks, the BMC's address answer, lsmod output and the ESXi
// daemon's status.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_service_info.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "esxi_vswitch_manager.h"
#include "usbnic_address.h"
#include "usbnic_host_net.h"
#include "usbnic_netlink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    HeaderMap headers;
    ParseHeaderBlock(text, headers);
    cJSON* payload = NewXARNPayload();
    ParseRedfishErrorResponse(payload, text);
    cJSON_Delete(payload);
    for (int type = 1; type <= 2; ++type) {
        UpdateServiceUrls urls;
        ApplyUpdateServiceBody(text, type, type == 1 ? 6 : 0, urls);
    }
    RedfishConnectionInfo connection;
    connection.host = "169.254.0.1";
    connection.port = 443;
    (void)AcceptedResourcePath(connection, text);

    (void)usbnic::ParseNetlinkBlock(data, size);
    std::int32_t error = 0;
    (void)usbnic::NetlinkErrorOf(data, size, error);
    std::string host;
    (void)usbnic::EsxiHostAddress(text, host);
    (void)usbnic::HostIPv4Address(text);
    (void)usbnic::HostIPv6Address(text);
    (void)usbnic::SubnetPrefix(text, false);
    (void)usbnic::SubnetPrefix(text, true);
    (void)usbnic::LsmodListsUsbnet(text);
    int status = 0;
    (void)ParseDaemonStatus(text, status);
    return 0;
}
