// The four request kinds of the CRUD facade: GET, POST, form upload, upload with JSON parameters.
#include "RedfishLib/redfish_crud.h"
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"

namespace {
constexpr char kAuthorizationHeader[] = "Authorization";
constexpr char kMaskedValue[] = "********";

// An empty literal when no buffer exists, so %s always gets a valid string.
const char* BodyOf(const HTTPResponse& response) { return response.bodyBuffer ? response.bodyBuffer->c_str() : ""; }
const char* HeaderOf(const HTTPResponse& response) {
    return response.headerBuffer ? response.headerBuffer->c_str() : "";
}
}  // namespace

// One GET pass with retry. The library status is returned, while the log uses the HTTP status,
// which is -1 when response is null or nothing was stored.
std::uint32_t QRNRedfishGETURI::Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) {
    const std::uint32_t result = GetURL(connection, uri_, connection.auth, response, 1);
    const int status = response != nullptr ? static_cast<int>(response->status) : -1;
    if (status >= 200 && status <= 299) {
        RF_LOG(" GET URI Success HTTP Status: %d", status);
    } else {
        RF_LOG(" GET URI Failed Status: %d", status);
    }
    return result;
}

std::uint32_t QRNRedfishPOSTURI::Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) {
    // The auth header comes first; Content-Type is then added to the same map.
    HeaderMap headers = BuildAuthHeader(connection.auth);
    headers["Content-Type"] = "application/json";
    // Built for each request. If the path is not accepted for this connection, PostURL answers
    // without a transfer.
    QRNCurlCommon context(connection, uri_, connection.interfaceName, connection.auth);
    RF_LOG("PostData : %s", postData_.c_str());
    const std::uint32_t result = context.PostURL(postData_, headers, response);
    if (response != nullptr) {
        RF_LOG("installFirmware retCode = %d, HttpStatus : %d, response = %s", static_cast<int>(result),
               static_cast<int>(response->status), BodyOf(*response));
    }
    return result;
}

// Sends only the auth header; the upload call adds its own body.
std::uint32_t QRNRedfishFileUpload::Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) {
    const HeaderMap headers = BuildAuthHeader(connection.auth);
    QRNCurlCommon context(connection, uri_, connection.interfaceName, connection.auth);
    const std::uint32_t result = context.FileUpload(filePath_, headers, response);
    RF_LOG("uploadFileToServer retCode = %d, HttpStatus : %d", static_cast<int>(result),
           response != nullptr ? static_cast<int>(response->status) : -1);
    return result;
}

std::uint32_t QRNRedfishFileUploadForPostData::Execute(const RedfishConnectionInfo& connection,
                                                       HTTPResponse* response) {
    // response is dereferenced by the logs below, so null is rejected before any transfer.
    if (response == nullptr) return redfish::kGeneralFailure;
    const HeaderMap headers = BuildAuthHeader(connection.auth);
    QRNCurlCommon context(connection, uri_, connection.interfaceName, connection.auth);
    for (const auto& [name, value] : headers) {
        // The token is never written anywhere.
        RF_LOG("QRNRedfishFileUploadForPost header : %s = %s", name.c_str(),
               name == kAuthorizationHeader ? kMaskedValue : value.c_str());
    }
    std::uint32_t result = redfish::kGeneralFailure;
    // A non-empty postData_ sends the file with JSON parameters; otherwise the file alone is sent,
    // with 1 as bmcType.
    if (!postData_.empty()) {
        result = context.FileUploadWithPostData(filePath_, postData_, headers, response);
    } else {
        result = context.FileUploadPostData(filePath_, headers, response, 1);
    }
    RF_LOG("QRNRedfishFileUploadForPost Response : %s", BodyOf(*response));
    RF_LOG("QRNRedfishFileUploadForPost Header Response : %s", HeaderOf(*response));
    return result;
}
