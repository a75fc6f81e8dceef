// The install road of the OpenBMC-based controller and of Havrik BMCs of generation TierF and
// newer: one upload that starts the update, then the task follow-up.
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "redfish_sleep.h"
#include "update_bmc_access.h"
#include "update_common.h"
#include "update_wait_record.h"
#include "upload_retry.h"
#include "vk_common_utility/signals/end_signal.h"

namespace {
// Target of the PATCH in SetHttpPushUriOptions.
constexpr char kUpdateServiceUri[] = "/redfish/v1/UpdateService";
constexpr std::uint32_t kRefreshPauseSeconds = 5;
// Gives UploadWithRetries its log texts, a flag, and a pause of kRefreshPauseSeconds between
// tries.
const UploadRetryRoad kMultipartUploadRetries{
    "InstallPackageZBM upload", true,
    "QRNImplRedfishSoftwareUpdate::InstallPackageZBM failed with CURL error code (0xC000|error) : ",
    "sleep for 5 seconds and retry upload", kRefreshPauseSeconds};
// Number of WaitForZBMReset tries within one reset handling.
constexpr int kResetRounds = 3;
// Reset handlings of one task-monitor follow-up, whatever the controller does.
constexpr int kResetHandlings = 3;
// The short follow-up in getJobStatusZBM makes at most 5 polls, each after a 3-second pause, so
// about 15 seconds of waiting.
constexpr int kShortFollowUpPolls = 5;
constexpr std::uint32_t kShortFollowUpPauseSeconds = 3;

}  // namespace

// With flag true, the apply-time options body is sent; with false, "{}" is sent. The returned code
// is PatchURL's, and the HTTP status is only logged.
std::uint32_t QRNImplRedfishSoftwareUpdate::SetHttpPushUriOptions(bool flag) {
    RF_LOG("User input option for HTTPS URI: %s", APPLY_TIME_ON_RESET.c_str());
    const std::string body = flag ? BuildHttpPushUriOptions() : "{}";
    HeaderMap headers = BuildAuthHeader(m_connection.auth);
    headers["Content-Type"] = "application/json";
    HTTPResponse response;
    QRNCurlCommon context(m_connection, kUpdateServiceUri, m_connection.interfaceName, m_connection.auth);
    const std::uint32_t result = context.PatchURL(body, headers, &response);
    RF_LOG("HTTP Status of URI option: %d", static_cast<int>(response.status));
    RF_LOG("patchField: %s", body.c_str());
    return result;
}

// Needs both pointers; otherwise it returns kGeneralFailure before any request. Headers are logged
// masked only for token authentication, and the block ends the transfer context before the answer
// is logged.
std::uint32_t QRNImplRedfishSoftwareUpdate::uploadFileToServerZBM(const char* path, HTTPResponse* response) {
    if (path == nullptr || response == nullptr) return redfish::kGeneralFailure;
    const HeaderMap headers = BuildAuthHeader(m_connection.auth);
    if (m_connection.auth.authKind == RequestAuthInfo::kToken) {
        LogHeadersMasked(headers);
    }
    std::uint32_t result = redfish::kGeneralFailure;
    {
        QRNCurlCommon context(m_connection, m_installURL, m_connection.interfaceName, m_connection.auth);
        result = context.FileUploadPostData(path, headers, response, static_cast<std::int32_t>(m_eConnectedBMCType));
    }
    if (result != redfish::kSuccess) {
        RF_LOG("uploadFileToServerZBM Failed : %d", static_cast<int>(result));
    } else {
        RF_LOG("uploadFileToServerZBM Response : %s", BodyOf(*response).c_str());
        RF_LOG("uploadFileToServerZBM Header Response : %s", HeadersOf(*response).c_str());
    }
    return result;
}

// UploadWithRetries runs the first lambda for each try and the second, RefreshChannel, between
// tries. After a successful upload, the Location header leads to the task follow-up:
// getTaskMonitorStatusZBM for OpenBMC, or getJobStatus on the rewritten task URI for the other
// type.
std::uint32_t QRNImplRedfishSoftwareUpdate::InstallPackageZBM(const char* path) {
    HTTPResponse upload;
    const UploadTry tried = UploadWithRetries(
        kMultipartUploadRetries, upload,
        [&]() {
            std::uint32_t ready = redfish::kGeneralFailure;
            // Any BMC type other than these two leaves ready at kGeneralFailure, so no upload is
            // tried.
            if (m_eConnectedBMCType == kOpenBmc) {
                ready = WaitForZBMReady();
            } else if (m_eConnectedBMCType == kHavrik) {
                ready = WaitForHavrikReady();
            }
            if (ready != redfish::kSuccess) {
                RF_LOG("BMC is not ready");
                RF_LOG("QRNImplRedfishSoftwareUpdate::InstallPackageZBM Add XARN - HAVRIK_NOT_READY");
                WriteXARNMessageForError(HAVRIK_NOT_READY);
                // uploaded false marks that no upload happened; the caller then returns this code
                // without writing an upload failure.
                return UploadTry{ready, false};
            }
            if (m_eConnectedBMCType == kOpenBmc) {
                // Only the OpenBMC road PATCHes the push-URI options before the upload, and a
                // failure there also stops before uploading.
                const std::uint32_t options = SetHttpPushUriOptions(true);
                if (options != redfish::kSuccess) return UploadTry{options, false};
            }
            return UploadTry{uploadFileToServerZBM(path, &upload), true};
        },
        [this]() { return RefreshChannel(); });
    if (!tried.uploaded) return tried.result;
    std::uint32_t result = tried.result;
    if (result != redfish::kSuccess) {
        WriteUploadFailure("InstallPackageZBM", upload);
        RF_LOG("Ended InstallPackageZBM() with error code as %d", static_cast<int>(result));
        return result;
    }
    const std::string taskUri = ParseJobLocation(upload);
    // An accepted upload without a Location header cannot be followed, so it counts as
    // kGeneralFailure.
    if (taskUri.empty()) {
        result = redfish::kGeneralFailure;
    } else if (m_eConnectedBMCType == kOpenBmc) {
        result = getTaskMonitorStatusZBM(taskUri);
    } else {
        result = getJobStatus(HavrikTaskUri(taskUri));
    }
    if (result != redfish::kSuccess) {
        RF_LOG(
            "QRNImplRedfishSoftwareUpdate::InstallPackageZBM - Upload succeeded but job failed, XARN already written "
            "in parseJobStatus");
    }
    RF_LOG("Ended InstallPackageZBM() with error code as %d", static_cast<int>(result));
    return result;
}

// Polls up to budget = jobMaxSeconds / jobIntervalSeconds times; for example, 600 / 10 gives 60. A
// non-positive interval gives 0, yet one poll is still made before --budget ends the loop. Lost
// HTTP contact starts a reset handling, and busy answers may stretch the next pause by
// Retry-After.
std::uint32_t QRNImplRedfishSoftwareUpdate::getTaskMonitorStatusZBM(const std::string& taskMonitorURI) {
    // A monitor link that no request may follow (another host, a user part) can never answer:
    // polling it would only spend the whole budget.
    if (AcceptedResourcePath(m_connection, taskMonitorURI).empty()) {
        RF_LOG("getTaskMonitorStatusZBM: the task monitor link %s is refused", taskMonitorURI.c_str());
        return redfish::kJobReadFailed;
    }
    // Lives until return, so it spans every poll.
    DefaultWaitRecord record(m_connection);
    const JobWaitStatusInfo& wait = *m_connection.jobWaitStatusInfo;
    std::int32_t budget = wait.jobIntervalSeconds > 0 ? wait.jobMaxSeconds / wait.jobIntervalSeconds : 0;
    std::uint32_t status = redfish::kJobNotComplete;
    int resetHandlings = 0;
    std::uint32_t askedPause = 0;  // the controller's Retry-After for the next poll, within the budget
    const auto interval = static_cast<std::uint32_t>(wait.jobIntervalSeconds);
    for (;;) {
        // The first poll is preceded by a pause, like every later one.
        RedfishSleepSeconds(askedPause != 0 ? askedPause : interval);
        // A Retry-After pause covers only the next poll.
        askedPause = 0;
        if (vk::forward_work_stops()) {
            RF_LOG("getTaskMonitorStatusZBM: the front end is ending by signal %d; the task is no longer followed",
                   vk::end_signal());
            // status is still kJobNotComplete here, which is what a stopped follow-up returns.
            break;
        }
        HTTPResponse response;
        const std::uint32_t got = GetURL(m_connection, taskMonitorURI, m_connection.auth, &response, 0);
        // Reset on each poll so that a failed GET or an unreadable body counts as not complete,
        // not as an earlier verdict.
        status = redfish::kJobNotComplete;
        std::string taskState;
        std::string taskStatus;
        // Starts as the transport result, so the log shows that result when no parse happens.
        std::uint32_t read = got;
        if (got == redfish::kSuccess && response.bodyBuffer) {
            read = parseJobStatusZBM(*response.bodyBuffer, taskState, taskStatus);
            // A body that is not JSON or lacks a state leaves status at kJobNotComplete, so
            // polling goes on.
            if (read == redfish::kSuccess) status = EvaluateTaskStateZBM(taskState, taskStatus, wait.startIsEnough);
        }
        RF_LOG("Ret == %d, Job Status == %d", static_cast<int>(read), static_cast<int>(status));
        RF_LOG("taskState = %s, taskStatus = %s", taskState.c_str(), taskStatus.c_str());
        // Only a poll without any HTTP answer means the controller went away to reset; an
        // answer outside 2xx or without a task state is a task that is not complete yet.
        if (IsTransportError(got)) {
            // With 3 handlings allowed, the fourth transport failure ends the follow-up with
            // kJobNotComplete.
            if (resetHandlings == kResetHandlings) {
                RF_LOG("getTaskMonitorStatusZBM: the controller stopped answering after %d reset waits; giving up",
                       resetHandlings);
                break;
            }
            ++resetHandlings;
            // Token authentication counts as in-band; only then is the USB NIC re-enabled after a
            // successful reset wait.
            const bool inBand = m_connection.auth.authKind == RequestAuthInfo::kToken;
            std::uint32_t reset = redfish::kSuccess;
            int round = 0;
            // The rounds stop on a successful wait, after 3 rounds, or when the budget runs out;
            // --budget runs only when ++round < 3 holds. Example with budget 2: a failed first
            // round leaves budget 1, and a failed second round leaves 0, which ends the rounds.
            do {
                RF_LOG("Wating for OpenBmc complete reset process.");
                reset = WaitForZBMReset(inBand);
                RF_LOG("WaitForZBMReset Ret == %d", static_cast<int>(reset));
                if (inBand && reset == redfish::kSuccess) {
                    const std::int32_t enabled = EnableUsbNicReboot(m_connection.host, m_connection.interfaceName);
                    RF_LOG("EnableUsbNic after Reboot Ret == %d", enabled);
                }
            } while (reset != redfish::kSuccess && ++round < kResetRounds && --budget > 0);
            // Readiness is awaited even when every reset wait failed; a readiness failure ends the
            // follow-up with its own code.
            const std::uint32_t ready = WaitForZBMReady();
            if (ready != redfish::kSuccess) {
                status = ready;
                break;
            }
            // When the reset waits spent the whole budget, the follow-up ends as not complete.
            if (budget <= 0) break;
        }
        if (status != redfish::kJobNotComplete) break;
        if (--budget <= 0) break;
        // Only busy answers use Retry-After, bounded through PauseWithinBudget by the interval and
        // the remaining budget.
        if (IsBusyAnswer(response.status))
            askedPause = PauseWithinBudget(RetryAfterSeconds(response), interval, budget);
    }
    RF_LOG("End of getTaskMonitorStatusZBM() Job Status == %x", static_cast<unsigned>(status));
    return status;
}

// A fixed 5-poll follow-up that ignores the configured budget. A failed GET or an unreadable body
// returns kJobReadFailed at once, and a final verdict returns on the poll that gives it.
std::uint32_t QRNImplRedfishSoftwareUpdate::getJobStatusZBM(const std::string& taskURI) {
    DefaultWaitRecord record(m_connection);
    const JobWaitStatusInfo& wait = *m_connection.jobWaitStatusInfo;
    std::uint32_t status = redfish::kJobNotComplete;
    for (int poll = 1; poll <= kShortFollowUpPolls; ++poll) {
        RedfishSleepSeconds(kShortFollowUpPauseSeconds);
        HTTPResponse response;
        if (GetURL(m_connection, taskURI, m_connection.auth, &response, 0) != redfish::kSuccess) {
            return redfish::kJobReadFailed;
        }
        std::string taskState;
        std::string taskStatus;
        std::uint32_t read = redfish::kGeneralFailure;
        if (response.bodyBuffer) read = parseJobStatusZBM(*response.bodyBuffer, taskState, taskStatus);
        if (read == redfish::kSuccess) {
            status = EvaluateTaskStateZBM(taskState, taskStatus, wait.startIsEnough);
        } else {
            RF_LOG("response %s", BodyOf(response).c_str());
            status = redfish::kGeneralFailure;
        }
        // Messages from the body are written only on the fifth poll; a kJobFailed on poll 2, for
        // example, returns without them.
        if (poll == kShortFollowUpPolls && status != redfish::kSuccess) {
            RF_LOG("QRNImplRedfishSoftwareUpdate::getJobStatusZBM Add XARN");
            WriteXARNMessagesFromResponse(BodyOf(response));
        }
        RF_LOG("Ret == %d, Job Status == %d", static_cast<int>(read), static_cast<int>(status));
        if (read != redfish::kSuccess) return redfish::kJobReadFailed;
        if (status != redfish::kJobNotComplete) return status;
    }
    // Reached only when the fifth poll still says kJobNotComplete.
    return status;
}
