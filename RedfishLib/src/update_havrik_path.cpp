// The install road of Havrik BMCs of generation TierE and older: upload guarded by the
// inventory's ETag, install request at the next reboot, job follow-up.
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "update_common.h"
#include "upload_retry.h"

namespace {
// After a time-out or a transport error, this road waits as long as after a busy answer.
const UploadRetryRoad kHavrikUploadRetries{"InstallPackage upload", false,
                                           "Curl Error: (0xC000|error) : ", "Sleep for 10 seconds and retry upload",
                                           kBusyUploadPauseSeconds};

}  // namespace

// Reads the inventory headers first; a failure there is returned and remembered in
// m_inventoryReadFailed, which InstallPackage checks before writing its own XARN records. The
// inventory's ETag goes in If-Match, as an empty value when the inventory gave none.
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
        // The curl context lives only for the upload; the answer stays in the caller's `response`.
        QRNCurlCommon context(m_connection, m_inventoryURL, m_connection.interfaceName, m_connection.auth);
        result = context.FileUpload(path, headers, response);
    }
    RF_LOG("uploadFileToServer retCode = %d, HttpStatus : %d", static_cast<int>(result),
           static_cast<int>(response->status));
    return result;
}

// Posts `postData` as JSON to m_installURL and returns the transport result; `response` keeps the
// answer, from which InstallPackage reads the job location.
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
    HTTPResponse upload;
    // Each try waits for the Havrik BMC first; the helper gets this try and RefreshChannel, and
    // each UploadTry reports whether an upload was attempted.
    const UploadTry tried = UploadWithRetries(
        kHavrikUploadRetries, upload,
        [&]() {
            if (WaitForHavrikReady() == redfish::kGeneralFailure) {
                RF_LOG("Havrik not Ready Status: %d", static_cast<int>(redfish::kGeneralFailure));
                RF_LOG("QRNImplRedfishSoftwareUpdate::InstallPackage Add XARN - HAVRIK_NOT_READY");
                WriteXARNMessageForError(HAVRIK_NOT_READY);
                // A BMC that never got ready ends the try without an upload; HAVRIK_NOT_READY is
                // already written, so no upload failure is added.
                return UploadTry{redfish::kGeneralFailure, false};
            }
            return UploadTry{uploadFileToServer(path, &upload), true};
        },
        [this]() { return RefreshChannel(); });
    // Returns the ready-wait's failure as it is.
    if (!tried.uploaded) return tried.result;
    std::uint32_t result = tried.result;
    if (result != redfish::kSuccess) {
        // The inventory read has recorded the BMC's own answer; nothing was uploaded to add to it.
        if (!m_inventoryReadFailed) WriteUploadFailure("InstallPackage", upload);
        RF_LOG("InstallPackage RetCode: %d", static_cast<int>(result));
        return result;
    }
    // The install request is built from the upload's answer. The job is followed only when that
    // request itself succeeded, and a failed POST returns its transport result unchanged.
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
