// The install road of Havrik BMCs of generation TierE and older: upload guarded by the
// inventory's ETag, install request at the next reboot, job follow-up.
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "redfish_sleep.h"
#include "redfish_stop.h"
#include "update_common.h"

namespace {
constexpr int kUploadRetries = 2;
constexpr std::uint32_t kUploadPauseSeconds = 10;

}  // namespace

std::uint32_t QRNImplRedfishSoftwareUpdate::uploadFileToServer(const char* path, HTTPResponse* response) {
    RF_LOG("uploadFileToServer start");
    if (path == nullptr || response == nullptr) return redfish::kGeneralFailure;
    HeaderMap inventoryHeaders;
    const std::uint32_t inventory = getInventoryHeader(inventoryHeaders);
    m_inventoryReadFailed = inventory != redfish::kSuccess;
    if (m_inventoryReadFailed) return inventory;
    HeaderMap headers = BuildAuthHeader(m_connection.auth);
    const auto etag = inventoryHeaders.find("ETag");
    const std::string etagValue = etag != inventoryHeaders.end() ? etag->second : "";
    headers["If-Match"] = etagValue;
    RF_LOG("Etag Data Found: %s", etagValue.empty() ? "False" : "True");
    std::uint32_t result = redfish::kGeneralFailure;
    {
        QRNCurlCommon context(m_connection, m_inventoryURL, m_connection.interfaceName, m_connection.auth);
        result = context.FileUpload(path, headers, response);
    }
    RF_LOG("uploadFileToServer retCode = %d, HttpStatus : %d", static_cast<int>(result),
           static_cast<int>(response->status));
    return result;
}

std::uint32_t QRNImplRedfishSoftwareUpdate::installFirmware(const std::string& postData, HTTPResponse* response) {
    RF_LOG("installFirmware start");
    if (response == nullptr) return redfish::kGeneralFailure;
    HeaderMap headers = BuildAuthHeader(m_connection.auth);
    headers["Content-Type"] = "application/json";
    QRNCurlCommon context(m_connection, m_installURL, m_connection.interfaceName, m_connection.auth);
    const std::uint32_t result = context.PostURL(postData, headers, response);
    RF_LOG("PostData : %s", postData.c_str());
    RF_LOG("installFirmware retCode = %d, HttpStatus : %d, response = %s", static_cast<int>(result),
           static_cast<int>(response->status), BodyOf(*response).c_str());
    return result;
}

std::uint32_t QRNImplRedfishSoftwareUpdate::InstallPackage(const char* path) {
    RF_LOG("InstallPackage start");
    int retries = kUploadRetries;
    HTTPResponse upload;
    std::uint32_t result = redfish::kGeneralFailure;
    for (;;) {
        if (WaitForHavrikReady() == redfish::kGeneralFailure) {
            RF_LOG("Havrik not Ready Status: %d", static_cast<int>(redfish::kGeneralFailure));
            RF_LOG("QRNImplRedfishSoftwareUpdate::InstallPackage Add XARN - HAVRIK_NOT_READY");
            WriteXARNMessageForError(HAVRIK_NOT_READY);
            return redfish::kGeneralFailure;
        }
        upload.Clear();
        result = uploadFileToServer(path, &upload);
        if (result == redfish::kSuccess) break;
        const std::int64_t status = upload.status;
        if (IsWaitedStatus(status)) {
            RF_LOG("http Error: %d", static_cast<int>(result));
            RF_LOG("Sleep for 10 seconds and retry upload");
            RF_LOG("response %s", BodyOf(upload).c_str());
            RedfishSleepSeconds(kUploadPauseSeconds);
            if (RedfishStopRequested("InstallPackage upload")) break;
            if (retries == 0) break;
            --retries;
            continue;
        }
        if (retries != 0 && (status == 408 || IsTransportError(result))) {
            RF_LOG("Curl Error: (0xC000|error) : %d", static_cast<int>(result));
            RF_LOG("Sleep for 10 seconds and retry upload");
            RedfishSleepSeconds(kUploadPauseSeconds);
            if (RedfishStopRequested("InstallPackage upload")) break;
            if (RefreshChannel() != redfish::kSuccess) return redfish::kOutOfMemory;
            --retries;
            continue;
        }
        RF_LOG("QRNImplRedfishSoftwareUpdate::InstallPackageZBM failed with HTTP error code (0xE000|error) : %d",
               static_cast<int>(result));
        break;
    }
    if (result != redfish::kSuccess) {
        // The inventory read has recorded the BMC's own answer; nothing was uploaded to add to it.
        if (!m_inventoryReadFailed) WriteUploadFailure("InstallPackage", upload);
        RF_LOG("InstallPackage RetCode: %d", static_cast<int>(result));
        return result;
    }
    const std::string postData = BuildInstallPostData(upload);
    RF_LOG("PostData: %s", postData.c_str());
    HTTPResponse install;
    result = installFirmware(postData, &install);
    if (result == redfish::kSuccess) result = getJobStatus(ParseJobLocation(install));
    RF_LOG("HTTP Status: %d", static_cast<int>(install.status));
    if (result != redfish::kSuccess) {
        RF_LOG(
            "QRNImplRedfishSoftwareUpdate::InstallPackage - Upload succeeded but job failed, XARN already written in "
            "parseJobStatus");
    }
    RF_LOG("InstallPackage RetCode: %d", static_cast<int>(result));
    return result;
}
