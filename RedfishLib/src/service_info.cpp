// The BMC's UpdateService and the URLs it gives.
#include <memory>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_service_info.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "redfish_sleep.h"

namespace {
// Up to three GETs of the service; a waited status pauses 10 seconds before the next try.
constexpr int kServiceAttempts = 3;
// At most three USB NIC link refreshes are spent on status -1 within one GetRedfishServiceInfo
// call.
constexpr int kRefreshBudget = 3;
constexpr std::uint32_t kRetryPauseSeconds = 10;
constexpr std::uint32_t kRefreshPauseSeconds = 10;
// BMC type codes, and the generation that separates the two UpdateService layouts.
constexpr std::int32_t kHavrik = 1;
constexpr std::int32_t kOpenBmc = 2;
constexpr std::int32_t kTierE = 5;

// Statuses worth waiting on: 401 and 500 to 504. For example, 503 waits and retries, while 404
// ends the loop.
bool IsWaitedStatus(std::int64_t status) { return status == 401 || (status >= 500 && status <= 504); }

std::string BodyText(const HTTPResponse& response) {
    return response.bodyBuffer ? *response.bodyBuffer : std::string();
}

std::string Printed(const cJSON* root) {
    char* printed = cJSON_Print(root);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return text;
}

void HavrikParse(const cJSON* root, UpdateServiceUrls& urls) {
    // GetJsonStringValue returns a boolean as its printed text, so a JSON true or the string
    // "true" enables the service.
    urls.serviceEnabled = GetJsonStringValue(root, "ServiceEnabled") == "true";
    if (const cJSON* inventory = cJSON_GetObjectItem(root, "FirmwareInventory")) {
        urls.inventory = GetJsonStringValue(inventory, "@odata.id");
        // This layout has one inventory collection that also takes uploads, so the two URLs are
        // equal.
        urls.upload = urls.inventory;
    }
    const cJSON* actions = cJSON_GetObjectItem(root, "Actions");
    const cJSON* oem = actions != nullptr ? cJSON_GetObjectItem(actions, "Oem") : nullptr;
    // The install target is read from the first member under Actions.Oem, whatever that member is
    // called.
    if (oem != nullptr && oem->child != nullptr) urls.install = GetJsonStringValue(oem->child, "target");
    RF_LOG("sendQueryredfish response = %s", Printed(root).c_str());
}

void OpenBmcParse(const cJSON* root, std::int32_t bmcType, UpdateServiceUrls& urls) {
    if (const cJSON* inventory = cJSON_GetObjectItem(root, "FirmwareInventory")) {
        urls.inventory = GetJsonStringValue(inventory, "@odata.id");
    }
    urls.install = GetJsonStringValue(root, "HttpPushUri");
    urls.upload = GetJsonStringValue(root, "MultipartHttpPushUri");
    // A multipart push URI, when present, serves for both upload and install and sets the global
    // MultipartUploadEnabled flag; otherwise HttpPushUri serves both and the flag is cleared. Only
    // for kHavrik does the multipart URI also become the rollback URL.
    if (!urls.upload.empty()) {
        urls.install = urls.upload;
        MultipartUploadEnabled = true;
        if (bmcType == kHavrik) urls.rollback = urls.upload;
    } else {
        urls.upload = urls.install;
        MultipartUploadEnabled = false;
    }
    RF_LOG("sendQueryredfish response ZBM = %s", Printed(root).c_str());
}
}  // namespace

void ApplyUpdateServiceBody(const std::string& body, std::int32_t bmcType, std::int32_t generation,
                            UpdateServiceUrls& urls) {
    cJSON* root = cJSON_Parse(body.c_str());
    // A body that does not parse leaves urls untouched.
    if (root == nullptr) return;
    // A Havrik BMC after TierE answers in the OpenBMC form.
    if (bmcType == kHavrik && generation <= kTierE) {
        HavrikParse(root, urls);
    } else if (bmcType == kHavrik || bmcType == kOpenBmc || generation > kTierE) {
        OpenBmcParse(root, bmcType, urls);
    }
    cJSON_Delete(root);
}

QRNImplRedfishServiceInfo::QRNImplRedfishServiceInfo(const std::string& serviceUri,
                                                     const RedfishConnectionInfo& connection)
    : serviceUri_(serviceUri), connection_(connection) {
    // The copy drops jobWaitStatusInfo, so this object's requests never carry the job-wait
    // settings.
    connection_.jobWaitStatusInfo = nullptr;
    // Only token authentication asks the local IPMI helper for type and generation; without a
    // helper both fields keep their defaults.
    if (connection.auth.authKind == RequestAuthInfo::kToken) {
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        if (helper == nullptr) return;
        std::int32_t type = bmcType_;
        // Each field is set only when its own query succeeds; a generation outside 0 to 7 is
        // rejected.
        if (helper->GetConnectedBMCType(&type) != 0) {
            RF_LOG("Failed to retrieve BMC connection type.");
        } else {
            bmcType_ = type;
        }
        const std::int32_t generation = helper->GetSystemGeneration();
        if (generation < 0 || generation > 7) {
            RF_LOG("Failed to retreive system generation type.");
        } else {
            generation_ = generation;
        }
    } else if (connection.auth.authKind == RequestAuthInfo::kBasic) {
        // The remote generation query comes with the system information object.
        generation_ = 0;
        RF_LOG("Failed to retreive Remote system generation type.");
    }
}

// Fetches serviceUri_ into response in up to kServiceAttempts GETs and returns the transport code
// of the last one. A waited status pauses and retries; status -1 refreshes the USB NIC link while
// the budget lasts and retries at once; any other status ends the loop. On failure an XARN file is
// written from the body, or an empty-response record when there is no body.
std::uint32_t QRNImplRedfishServiceInfo::GetRedfishServiceInfo(HTTPResponse& response) {
    int refreshBudget = kRefreshBudget;
    std::uint32_t code = redfish::kGeneralFailure;
    for (int attempt = 0; attempt < kServiceAttempts; ++attempt) {
        // Attempts left after this one, used only in the log: 2, then 1, then 0.
        const int retryCount = kServiceAttempts - 1 - attempt;
        code = GetURL(connection_, serviceUri_, connection_.auth, &response, 1);
        const std::int64_t status = response.status;
        if (IsWaitedStatus(status)) {
            RF_LOG(" retryQuerytoRedfishService HTTP Status: %d, RetryCount = %d, sleepSec = %d, retCode=%d",
                   static_cast<int>(status), retryCount, static_cast<int>(kRetryPauseSeconds), static_cast<int>(code));
            if (response.bodyBuffer) {
                RF_LOG("Response : %s", response.bodyBuffer->empty() ? "EMPTY" : response.bodyBuffer->c_str());
            }
            RedfishSleepSeconds(kRetryPauseSeconds);
            continue;
        }
        if (status == -1) {
            if (refreshBudget >= 1) {
                std::string name = connection_.interfaceName;
                // The refresh may change host, port and interface; host and port are written
                // straight into connection_, the name through a copy.
                RefreshUsbnicChannel(connection_.host, connection_.port, name);
                connection_.interfaceName = name;
                --refreshBudget;
            }
            // Once the budget is used up, status -1 still uses an attempt, now without a refresh.
            continue;
        }
        RF_LOG(" retryQuerytoRedfishService HTTP Status: %d, RetryCount=%d, retcode=%d", static_cast<int>(status),
               retryCount, static_cast<int>(code));
        // No body at all: success returns at once, and failure records an empty response and
        // returns without the generic XARN step below.
        if (!response.bodyBuffer) {
            if (code == 0) return 0;
            RF_LOG("QRNImplRedfishServiceInfo::GetRedfishServiceInfo Add XARN - EMPTY_RESPONSE");
            WriteXARNMessageForError(EMPTY_RESPONSE);
            return code;
        }
        RF_LOG(" retryQuerytoRedfishService HTTP Response: %s",
               response.bodyBuffer->empty() ? "EMPTY" : response.bodyBuffer->c_str());
        break;
    }
    // Reached after a normal break or once every attempt is used; for example, three 503 answers
    // return the third call's code.
    if (code == 0) return 0;
    if (!BodyText(response).empty()) {
        RF_LOG("QRNImplRedfishServiceInfo::GetRedfishServiceInfo Add XARN - payload");
        WriteXARNMessagesFromResponse(BodyText(response));
    } else {
        RF_LOG("QRNImplRedfishServiceInfo::GetRedfishServiceInfo Add XARN - EMPTY_RESPONSE");
        WriteXARNMessageForError(EMPTY_RESPONSE);
    }
    return code;
}

bool QRNImplRedfishServiceInfo::sendQuerytoRedfishService() {
    if (connection_.host.empty()) {
        RF_LOG("IP Address Invalid");
        // With no host nothing is queried and the flag stored earlier is returned.
        return urls_.serviceEnabled;
    }
    HTTPResponse response;
    const std::uint32_t code = GetRedfishServiceInfo(response);
    // URLs change only on a successful answer; on failure urls_ keeps its earlier values.
    if (code == 0) ApplyUpdateServiceBody(BodyText(response), bmcType_, generation_, urls_);
    RF_LOG("sendQuerytoRedfishService Ret code = %d", static_cast<int>(code));
    response.Clear();
    return urls_.serviceEnabled;
}

std::string QRNImplRedfishServiceInfo::Get(const std::string& url) {
    // An empty url refreshes urls_ by querying the service; the argument itself is returned in
    // both cases.
    if (url.empty()) sendQuerytoRedfishService();
    return url;
}

// Cycles the USB NIC: force-disables it, waits 10 seconds and force-enables it. Host, port and
// interfaceName are updated only when the enable succeeds with an address. Returns 0 on every
// path.
std::int32_t QRNImplRedfishServiceInfo::RefreshUsbnicChannel(std::string& host, std::int64_t& port,
                                                             std::string& interfaceName) {
    RF_LOG("Refreshing the usbnic channel connection.");
    // Without the IPMI helper there is no link to switch.
    QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
    if (helper == nullptr) return 0;
    // The interface object is owned here and released on return.
    std::unique_ptr<IQRNUsbnicInterface> usbnic(NewUsbnicInterface(*helper));
    if (!usbnic) return 0;
    usbnic->ForceDisableUsbnicInterface();
    RedfishSleepSeconds(kRefreshPauseSeconds);
    RF_LOG("USBNIC Connection disabled");
    std::string address;
    std::uint32_t newPort = 0;
    std::string name;
    if (usbnic->ForceEnableUsbnicInterface(&address, &newPort, &name) == 0 && !address.empty()) {
        RF_LOG("USBNIC Connection enabled");
        host = address;
        port = newPort;
        interfaceName = name;
    }
    return 0;
}
