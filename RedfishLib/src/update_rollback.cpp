// Rollback of a component to its previous firmware through the BMC.
#include <new>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "redfish_sleep.h"
#include "redfish_stop.h"
#include "update_common.h"

namespace {
// Rollback target unless the BMC type and generation select m_rollbackURL instead.
constexpr char kMultipartPushUri[] = "/redfish/v1/UpdateService/update-multipart";
constexpr char kRollbackDone[] = "Rollback Update successful";
constexpr char kRollbackFailed[] = "Rollback Update Failed";
constexpr std::int32_t kTierE = 5;
// Pause before each retried upload and before each task poll's sibling constant below.
constexpr std::uint32_t kRetryPauseSeconds = 10;
// Up to 30 polls 10 seconds apart, so about 300 seconds of waiting in getRollbackTaskStatusTierF.
constexpr int kTierFPolls = 30;
constexpr int kControllerPolls = 3;
constexpr std::uint32_t kPollPauseSeconds = 10;

// Logs which caller failed, then writes the ROLLBACK_FAILED message.
void WriteRollbackFailed(const char* where) {
    RedfishLibLog(__FILE__, __LINE__, "QRNImplRedfishSoftwareUpdate::%s Add XARN - ROLLBACK_FAILED", where);
    WriteXARNMessageForError(ROLLBACK_FAILED);
}

}  // namespace

// Needs both pointers. Sends the file with the rollback JSON from BuildRollbackPostData; unlike
// uploadFileToServerZBM, the headers are always logged masked.
std::uint32_t QRNImplRedfishSoftwareUpdate::PopulateRollbackZBM(const char* path, HTTPResponse* response) {
    if (path == nullptr || response == nullptr) return redfish::kGeneralFailure;
    const HeaderMap headers = BuildAuthHeader(m_connection.auth);
    LogHeadersMasked(headers);
    std::string uri = kMultipartPushUri;
    if (m_eConnectedBMCType == kHavrik) {
        IQRNRedfishSoftwareUpdate& self = *this;
        // Only generations above kTierE, so 6 and up, switch to m_rollbackURL; lower generations
        // and other BMC types keep the multipart URI.
        if (self.GetSystemGenerationOverIPMI(true) > kTierE) uri = m_rollbackURL;
    }
    RF_LOG("Rollback URL : %s ", uri.c_str());
    const std::string body = BuildRollbackPostData();
    std::uint32_t result = redfish::kGeneralFailure;
    {
        QRNCurlCommon context(m_connection, uri, m_connection.interfaceName, m_connection.auth);
        result = context.FileUploadForRollback(path, body, headers, response);
    }
    RF_LOG("getRollbackTaskStatusZBM Header Response : %s", HeadersOf(*response).c_str());
    return result;
}

// Makes at most two upload attempts. A 200 answer carries the outcome in its body, and a 202
// answer leads to a task follow-up. A failure is retried once, either after a plain pause or after
// refreshing the link. Any non-success except a failed refresh writes ROLLBACK_FAILED at the end.
std::uint32_t QRNImplRedfishSoftwareUpdate::PopulateRollback(const char* path,
                                                             IQRNRedfishUpdateJobMessage** jobMessage) {
    // The road and the rollback URI depend on the BMC: learn it first.
    std::uint32_t result = setBMCType();
    // No upload happens without the BMC type, since the URI and the follow-up depend on it.
    if (result != redfish::kSuccess) {
        WriteRollbackFailed("PopulateRollback");
        return result;
    }
    bool refreshAllowed = true;
    for (int attempt = 1;; ++attempt) {
        HTTPResponse response;
        const std::uint32_t upload = PopulateRollbackZBM(path, &response);
        const std::int64_t status = response.status;
        if (upload == redfish::kSuccess && status == 200) {
            cJSON* root = cJSON_Parse(BodyOf(response).c_str());
            if (root == nullptr) {
                // An outcome that cannot be read is no success.
                RF_LOG("PopulateRollback: the answer is not JSON");
                result = redfish::kGeneralFailure;
            } else {
                const std::string outcome = GetJsonStringValue(root, "response");
                cJSON_Delete(root);
                // The outcome text becomes the job message before it is judged, so a failed
                // rollback also hands one out.
                TakeJobMessage(outcome, "");
                HandOutJobMessage(jobMessage);
                // Only the exact text "Success" counts; "success" or "Success." fails.
                result = outcome == "Success" ? redfish::kSuccess : redfish::kGeneralFailure;
            }
            RF_LOG("Ended PopulateRollback() with error code as %d", static_cast<int>(result));
            break;
        }
        if (upload == redfish::kSuccess && status == 202) {
            const std::string taskUri = ParseJobLocation(response);
            if (taskUri.empty()) {
                RF_LOG("PopulateRollback: the BMC gave no task location");
                result = redfish::kGeneralFailure;
                break;
            }
            if (m_eConnectedBMCType == kHavrik) {
                result = getRollbackTaskStatusTierF(HavrikTaskUri(taskUri));
            } else {
                result = getRollbackTaskStatusZBM(taskUri);
            }
            // The job message is handed out after the follow-up, whatever its result.
            HandOutJobMessage(jobMessage);
            break;
        }
        if (upload == redfish::kSuccess) {
            // Only 200 and 202 say how the rollback went; any other success leaves it unknown.
            RF_LOG("PopulateRollback: the BMC answered %d; the rollback outcome is unknown", static_cast<int>(status));
            result = redfish::kGeneralFailure;
            break;
        }
        // Kept as the return value when no retry follows.
        result = upload;
        if (IsWaitedStatus(status)) {
            RF_LOG("http Error: %d", static_cast<int>(status));
            RF_LOG("Sleep for 10 seconds and retry upload");
            RF_LOG("response %s", BodyOf(response).c_str());
            RedfishSleepSeconds(kRetryPauseSeconds);
            // A stop request ends the loop with the upload's error code.
            if (RedfishStopRequested("PopulateRollback upload")) break;
            // Example: a waited status on attempt 1 gives a second attempt. A 408 on that second
            // attempt no longer refreshes, and it ends with its code.
            refreshAllowed = false;  // only the first attempt may refresh the link
            if (attempt == 1) continue;
            break;
        }
        if (refreshAllowed && (status == 408 || IsTransportError(upload))) {
            RF_LOG("PopulateRollback() Curl Error: (0xC000|error) : %d", static_cast<int>(upload));
            RF_LOG("PopulateRollback() Sleep for 10 seconds and retry upload");
            RedfishSleepSeconds(kRetryPauseSeconds);
            if (RedfishStopRequested("PopulateRollback upload")) break;
            // A failed refresh returns kOutOfMemory directly, skipping the ROLLBACK_FAILED record.
            if (RefreshChannel() != redfish::kSuccess) return redfish::kOutOfMemory;
            refreshAllowed = false;
            if (attempt == 1) continue;
            break;
        }
        RF_LOG("Ended PopulateRollback() with error code as %d", static_cast<int>(upload));
        break;
    }
    if (result != redfish::kSuccess) WriteRollbackFailed("PopulateRollback");
    return result;
}

// A GET failure returns its code at once. A 200 answer whose state is not "completed" keeps
// polling, and 200 with completed and ok is success. Every other answer is a failure with a
// record. After 30 unfinished polls, kJobNotComplete is returned with no record.
std::uint32_t QRNImplRedfishSoftwareUpdate::getRollbackTaskStatusTierF(const std::string& taskURI) {
    std::uint32_t result = redfish::kJobNotComplete;
    for (int poll = 1; poll <= kTierFPolls; ++poll) {
        RedfishSleepSeconds(kPollPauseSeconds);
        HTTPResponse response;
        const std::uint32_t got = GetURL(m_connection, taskURI, m_connection.auth, &response, 0);
        if (got != redfish::kSuccess) {
            result = got;
            break;
        }
        std::string taskState;
        std::string taskStatus;
        cJSON* root = cJSON_Parse(BodyOf(response).c_str());
        if (root == nullptr) {
            // A task answer that cannot be read is no success.
            RF_LOG("getRollbackTaskStatusTierF: the answer is not JSON");
            WriteRollbackFailed("getRollbackTaskStatusTierF");
            result = redfish::kGeneralFailure;
        } else {
            taskState = ToLowerAscii(GetJsonStringValue(root, "TaskState"));
            taskStatus = ToLowerAscii(GetJsonStringValue(root, "TaskStatus"));
            cJSON_Delete(root);
            // A non-200 answer fails whatever its state, since both success paths need 200.
            if (response.status == 200 && taskState != "completed") {
                RF_LOG("task is not completed yet. waiting for completion...");
                result = redfish::kJobNotComplete;
            } else if (response.status == 200 && taskStatus == "ok") {
                TakeJobMessage(taskState, kRollbackDone);
                result = redfish::kSuccess;
            } else {
                WriteRollbackFailed("getRollbackTaskStatusTierF");
                TakeJobMessage(taskState, kRollbackFailed);
                result = redfish::kGeneralFailure;
            }
        }
        RF_LOG("getRollbackTaskStatusTierF Header Response : %s", HeadersOf(response).c_str());
        RF_LOG("Http Ret == %d", static_cast<int>(response.status));
        RF_LOG("taskState = [%s]", taskState.c_str());
        RF_LOG("taskStatus = [%s]", taskStatus.c_str());
        RF_LOG("pData = [%s]", BodyOf(response).c_str());
        if (result != redfish::kJobNotComplete) break;
    }
    RF_LOG("End of getRollbackTaskStatusTierF() - ret : [%d]", static_cast<int>(result));
    return result;
}

// Makes only 3 polls. Unlike getRollbackTaskStatusTierF, an unfinished or failed poll does not end
// the loop, and TaskStatus is not read, so a 200 "completed" alone is success. Example: poll 1
// "running" sets kGeneralFailure and poll 2 "completed" returns kSuccess; three unfinished polls
// return the last poll's failure.
std::uint32_t QRNImplRedfishSoftwareUpdate::getRollbackTaskStatusZBM(const std::string& taskURI) {
    std::uint32_t result = redfish::kGeneralFailure;
    for (int poll = 1; poll <= kControllerPolls; ++poll) {
        RedfishSleepSeconds(kPollPauseSeconds);
        HTTPResponse response;
        const std::uint32_t got = GetURL(m_connection, taskURI, m_connection.auth, &response, 0);
        std::string taskState;
        if (got != redfish::kSuccess) {
            result = got;
        } else {
            cJSON* root = cJSON_Parse(BodyOf(response).c_str());
            if (root == nullptr) {
                // A task answer that cannot be read is no success.
                RF_LOG("getRollbackTaskStatusZBM: the answer is not JSON");
                result = redfish::kGeneralFailure;
            } else {
                taskState = ToLowerAscii(GetJsonStringValue(root, "TaskState"));
                cJSON_Delete(root);
                if (response.status == 200 && taskState == "completed") {
                    TakeJobMessage(taskState, kRollbackDone);
                    result = redfish::kSuccess;
                } else {
                    // Runs on every poll that is not a 200 "completed".
                    TakeJobMessage(taskState, kRollbackFailed);
                    result = redfish::kGeneralFailure;
                }
            }
            RF_LOG("getRollbackTaskStatusZBM Header Response : %s", HeadersOf(response).c_str());
        }
        // Without an HTTP status, the log shows kGeneralFailure's value instead.
        RF_LOG("Http Ret == %d",
               response.status > 0 ? static_cast<int>(response.status) : static_cast<int>(redfish::kGeneralFailure));
        RF_LOG("taskState = %s", taskState.c_str());
        if (result == redfish::kSuccess) break;
    }
    RF_LOG("End of getRollbackTaskStatusZBM()");
    return result;
}
