// System id, firmware version, TS status, BMC readiness and server generation over Redfish.
#include <memory>
#include <new>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_info.h"
#include "RedfishLib/redfish_transport.h"
#include "redfish_sleep.h"

const char SYSTEM_ID_URI[] = "/redfish/v1/Systems/System.Embedded.1";
const char HAVRIK_MANAGER_URI[] = "/redfish/v1/Managers/Havrik.Embedded.1";
const char TS_STATUS_URI[] =
    "/redfish/v1/Managers/Havrik.Embedded.1/Oem/Orvane/OrvaneTSService/Actions/"
    "OrvaneTSService.GetRemoteServicesAPIStatus";
const char BMC_READY_URI[] = "/redfish/v1/Managers/bmc";
const char SYSTEM_GENERATION_URI[] = "/redfish/v1/Systems/System.Embedded.1/Oem/Orvane/OrvaneSystem/System.Embedded.1";

namespace {
// The loop counts from 3 down to 0, allowing up to four GETs, with a 10-second pause after each
// retried status, the last one included.
constexpr int kGenerationRetries = 3;
constexpr std::uint32_t kGenerationPauseSeconds = 10;

// Parses the given text at once and frees the tree on scope exit. Invalid or empty text leaves
// root null, which the four Parse*Response methods report as kNotJson.
struct JsonDocument {
    explicit JsonDocument(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~JsonDocument() { cJSON_Delete(root); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    cJSON* root;
};

// Gives pretty-printed JSON for logs and for the POST body; a null item or a failed print yields
// an empty string.
std::string Printed(const cJSON* item) {
    if (item == nullptr) return "";
    char* printed = cJSON_Print(item);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return text;
}

// A null-tolerant lookup lets calls be chained: Member(Member(root, "Oem"), "Orvane") is null as
// soon as any level is missing.
const cJSON* Member(const cJSON* object, const char* name) {
    return object != nullptr ? cJSON_GetObjectItem(object, name) : nullptr;
}

// Only these three statuses are retried by the generation query; any other status, including 200
// or 404, ends the loop.
bool IsRetriedGenerationStatus(std::int64_t status) { return status == 500 || status == 503 || status == 401; }

struct Generation {
    const char* name;
    std::int32_t number;
};
// Matched by substring in table order, and the first hit wins: a SystemGeneration of "TierE" gives
// 5, and a value naming no tier gives 0.
constexpr Generation kGenerations[] = {{"TierB", 2}, {"TierC", 3}, {"TierD", 4},
                                       {"TierE", 5}, {"TierF", 6}, {"TierG", 7}};
}  // namespace

QRNImplRedfishSystemInfo::QRNImplRedfishSystemInfo(const RedfishConnectionInfo& connection) : connection_(connection) {}

// Shared GET path for the queries. An empty host fails before any request, a transport failure is
// returned as is, and the HTTP status is converted before parse runs. A missing body is passed as
// an empty string, which the parsers turn into kNotJson.
template <typename Parse>
std::uint32_t QRNImplRedfishSystemInfo::GetQuery(const char* path, Parse parse) {
    if (connection_.host.empty()) return redfish::kGeneralFailure;
    HTTPResponse response;
    std::uint32_t result = GetURL(connection_, path, connection_.auth, &response, 1);
    if (result == redfish::kSuccess) {
        result = ConvertHttpStatus(response.status);
        if (result == redfish::kSuccess) result = parse(response.bodyBuffer ? *response.bodyBuffer : std::string());
        RF_LOG("HTTP Status: %d", static_cast<int>(response.status));
    }
    RF_LOG("Ret code = %d", static_cast<int>(result));
    response.Clear();
    return result;
}

// Follows Oem.Orvane.OrvaneSystem.SystemID and formats it with FormatHex. A missing path or empty
// ID still succeeds with an empty system id; only non-JSON or a failed allocation fails. *out is
// written only on success, with a newly allocated object.
std::uint32_t QRNImplRedfishSystemInfo::ParseSystemIDResponse(const std::string& body,
                                                              IQRNRedfishTSAttributeInfo** out) {
    JsonDocument document(body);
    if (document.root == nullptr) return redfish::kNotJson;
    const cJSON* system = Member(Member(Member(document.root, "Oem"), "Orvane"), "OrvaneSystem");
    std::string systemId;
    if (system != nullptr) {
        const std::string decimal = GetJsonStringValue(system, "SystemID");
        if (!decimal.empty()) systemId = FormatHex(decimal);
    }
    RF_LOG("Redfish Ts Attr Resp = %s", Printed(document.root).c_str());
    auto* attribute = new (std::nothrow) QRNImplRedfishTSAttribute(systemId, "", "");
    if (attribute == nullptr) return redfish::kOutOfMemory;
    *out = attribute;
    return redfish::kSuccess;
}

// Copies TSStatus and Status from the top level into a new attribute whose system id is empty.
std::uint32_t QRNImplRedfishSystemInfo::ParseTSStatusResponse(const std::string& body,
                                                              IQRNRedfishTSAttributeInfo** out) {
    JsonDocument document(body);
    if (document.root == nullptr) return redfish::kNotJson;
    const std::string tsStatus = GetJsonStringValue(document.root, "TSStatus");
    const std::string status = GetJsonStringValue(document.root, "Status");
    RF_LOG(" Status = %s, Ts Status JSON = %s", status.c_str(), Printed(document.root).c_str());
    auto* attribute = new (std::nothrow) QRNImplRedfishTSAttribute("", tsStatus, status);
    if (attribute == nullptr) return redfish::kOutOfMemory;
    *out = attribute;
    return redfish::kSuccess;
}

std::uint32_t QRNImplRedfishSystemInfo::ParseHavrikInfoResponse(const std::string& body, IQRNRedfishHavrikInfo** out) {
    JsonDocument document(body);
    if (document.root == nullptr) return redfish::kNotJson;
    const std::string version = GetJsonStringValue(document.root, "FirmwareVersion");
    RF_LOG(" HavrikServiceQueryResponse = %s", Printed(document.root).c_str());
    auto* info = new (std::nothrow) QRNImplRedfishHavrikInfo(version);
    if (info == nullptr) return redfish::kOutOfMemory;
    *out = info;
    return redfish::kSuccess;
}

// Succeeds only when Oem.Orvane.BMCReady is the string "Ready" or "true"; a missing block or any
// other value, such as "NotReady", gives kGeneralFailure.
std::uint32_t QRNImplRedfishSystemInfo::ParseBMCReadyResponse(const std::string& body) {
    JsonDocument document(body);
    if (document.root == nullptr) return redfish::kNotJson;
    const cJSON* orvane = Member(Member(document.root, "Oem"), "Orvane");
    std::uint32_t result = redfish::kGeneralFailure;
    if (orvane != nullptr) {
        const std::string ready = GetJsonStringValue(orvane, "BMCReady");
        if (ready == "Ready" || ready == "true") {
            RF_LOG("BMCReady is %s", ready.c_str());
            result = redfish::kSuccess;
        }
    }
    RF_LOG("BMC Oem Attr Resp = %s", Printed(orvane).c_str());
    return result;
}

// A null out pointer is rejected before any request is sent.
std::uint32_t QRNImplRedfishSystemInfo::GetTSAttribute(IQRNRedfishTSAttributeInfo** out) {
    if (out == nullptr) return redfish::kInvalidArgument;
    return GetQuery(SYSTEM_ID_URI, [&](const std::string& body) { return ParseSystemIDResponse(body, out); });
}

std::uint32_t QRNImplRedfishSystemInfo::GetHavrikInfo(IQRNRedfishHavrikInfo** out) {
    if (out == nullptr) return redfish::kInvalidArgument;
    return GetQuery(HAVRIK_MANAGER_URI, [&](const std::string& body) { return ParseHavrikInfoResponse(body, out); });
}

std::uint32_t QRNImplRedfishSystemInfo::IsBMCReady() {
    return GetQuery(BMC_READY_URI, [&](const std::string& body) { return ParseBMCReadyResponse(body); });
}

// QueryTSStatus and QueryRemoteServicesStatus share one POST and return identical results.
std::uint32_t QRNImplRedfishSystemInfo::QueryTSStatus(IQRNRedfishTSAttributeInfo** out) {
    return sendQuerytoRedfishTSService(out);
}

std::uint32_t QRNImplRedfishSystemInfo::QueryRemoteServicesStatus(IQRNRedfishTSAttributeInfo** out) {
    return sendQuerytoRedfishTSService(out);
}

// POSTs an empty JSON object to the TS action with the auth and JSON content headers. The out
// pointer is checked before the host, and status conversion and parsing follow the same order as
// GetQuery.
std::uint32_t QRNImplRedfishSystemInfo::sendQuerytoRedfishTSService(IQRNRedfishTSAttributeInfo** out) {
    RF_LOG("sendQuerytoRedfishTSService start");
    if (out == nullptr) return redfish::kInvalidArgument;
    if (connection_.host.empty()) return redfish::kGeneralFailure;
    QRNCurlCommon context(connection_, TS_STATUS_URI, connection_.interfaceName, connection_.auth);
    HeaderMap headers = BuildAuthHeader(connection_.auth);
    headers["Content-Type"] = "application/json";
    cJSON* emptyObject = cJSON_CreateObject();
    const std::string body = Printed(emptyObject);
    cJSON_Delete(emptyObject);
    HTTPResponse response;
    std::uint32_t result = context.PostURL(body, headers, &response);
    if (result == redfish::kSuccess) {
        result = ConvertHttpStatus(response.status);
        if (result == redfish::kSuccess) {
            RF_LOG("PostData: %s", body.c_str());
            result = ParseTSStatusResponse(response.bodyBuffer ? *response.bodyBuffer : std::string(), out);
        }
    }
    RF_LOG("sendQuerytoRedfishTSService HTTP_Status = %d , Ret code = %d", static_cast<int>(response.status),
           static_cast<int>(result));
    response.Clear();
    return result;
}

// An empty host returns kGeneralFailure cast to int32 with no request. The transport code of each
// GET is only logged. After the loop, the last response body goes to the parser whatever its
// status, so a 500 on all four tries still yields whatever that body gives.
std::int32_t QRNImplRedfishSystemInfo::QuerytoRedfishServiceSystemGeneration() {
    if (connection_.host.empty()) {
        RF_LOG("IP Address Invalid");
        return static_cast<std::int32_t>(redfish::kGeneralFailure);
    }
    HTTPResponse response;
    for (int retryCount = kGenerationRetries; retryCount >= 0; --retryCount) {
        response.Clear();
        const std::uint32_t code = GetURL(connection_, SYSTEM_GENERATION_URI, connection_.auth, &response, 1);
        const std::int64_t status = response.status;
        if (!IsRetriedGenerationStatus(status)) {
            RF_LOG(" QuerytoRedfishServiceSystemGeneration HTTP Status: %d, RetryCount=%d, retcode=%d",
                   static_cast<int>(status), retryCount, static_cast<int>(code));
            break;
        }
        RF_LOG(" QuerytoRedfishServiceSystemGeneration HTTP Status: %d, RetryCount = %d, sleepSec = %d, retCode=%d",
               static_cast<int>(status), retryCount, static_cast<int>(kGenerationPauseSeconds), static_cast<int>(code));
        RF_LOG("Response : %s", response.bodyBuffer ? response.bodyBuffer->c_str() : "");
        RedfishSleepSeconds(kGenerationPauseSeconds);
    }
    const std::int32_t generation = parseServiceQueryResponseForRemoteSystemGeneration(response.bodyBuffer.get());
    response.Clear();
    return generation;
}

// No body gives 0. A non-empty SystemGeneration updates systemGeneration_ with the matched number
// or 0. When the field is missing or empty, the value stored by an earlier call is returned
// unchanged.
std::int32_t QRNImplRedfishSystemInfo::parseServiceQueryResponseForRemoteSystemGeneration(const std::string* body) {
    if (body == nullptr) return 0;
    JsonDocument document(*body);
    const std::string value = GetJsonStringValue(document.root, "SystemGeneration");
    if (!value.empty()) {
        std::int32_t generation = 0;
        for (const Generation& candidate : kGenerations) {
            if (value.find(candidate.name) != std::string::npos) {
                generation = candidate.number;
                break;
            }
        }
        systemGeneration_ = generation;
    }
    RF_LOG("parseServiceQueryResponseForRemoteSystemGeneration response = %s", Printed(document.root).c_str());
    return systemGeneration_;
}
