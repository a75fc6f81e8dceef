// Following a BMC job to its end, through a reset of the BMC when the job updates the BMC's
// own firmware.
#include <memory>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "redfish_sleep.h"
#include "update_bmc_access.h"
#include "update_common.h"
#include "update_wait_record.h"
#include "vk_common_utility/signals/end_signal.h"

namespace {
constexpr char kJobServicePrefix[] = "/redfish/v1/JobService/Jobs/";
// The task name a job starts with; it is not used to tell BMC firmware from other firmware.
constexpr char kFirstTaskName[] = "update:new";
constexpr std::uint32_t kResetSettleSeconds = 40;
// After a reset in band, up to 18 polls 20 seconds apart, 360 seconds, wait for IPMI to answer.
constexpr int kIpmiReturnPolls = 18;
constexpr std::uint32_t kIpmiPollSeconds = 20;
constexpr int kInBandResetPolls = 17;  // after the first one
constexpr int kOutOfBandResetPolls = 18;
constexpr std::uint32_t kResetPollSeconds = 20;
constexpr std::uint32_t kUsbnicOffSeconds = 5;
constexpr int kScheduledWaits = 3;
constexpr int kResetHandlings = 2;

constexpr int kKindUnknown = 0;
constexpr int kKindBmcFirmware = 1;
constexpr int kKindOther = 2;

// Namespace-wide and never reset here, so the three "scheduled" allowances are shared by every
// getJobStatus call in the process, not counted per job.
int SCHEDULED_WAIT_COUNT = 0;

// One job-service answer judged as after a BMC reset.
JobVerdict JudgeJobServiceState(const std::string& jobState, const std::string& jobStatus) {
    // "completed" with "ok" succeeds; "completed" with anything else, and "exception", fail for
    // good and are marked failed; any other state keeps polling as not complete.
    if (jobState == "completed") {
        return jobStatus == "ok" ? JobVerdict{redfish::kSuccess, false, false}
                                 : JobVerdict{redfish::kJobFailed, false, true};
    }
    if (jobState == "exception") return {redfish::kJobFailed, false, true};
    return {redfish::kJobNotComplete, true, false};
}
}  // namespace

// Waits for the BMC to come back from a reset: in band until IPMI answers, out of band until the
// inventory ETag can be read again.
std::uint32_t QRNImplRedfishSoftwareUpdate::WaitForZBMReset(bool inBand) {
    IUpdateBmcAccess& bmc = UpdateBmcAccess();
    if (inBand) {
        if (!bmc.InitializeHelper()) return redfish::kNoIpmiHelper;
        RedfishSleepSeconds(kResetPollSeconds);
        if (bmc.IsIPMIResponsive()) return redfish::kSuccess;
        // After the first check come up to 17 more, 20 seconds apart, 360 seconds in all; an
        // answer on the 17th poll is not taken, so that poll still ends in kBmcResetTimeout.
        for (int poll = 1; poll <= kInBandResetPolls; ++poll) {
            RedfishSleepSeconds(kResetPollSeconds);
            const bool responsive = bmc.IsIPMIResponsive();
            if (responsive && poll < kInBandResetPolls) return redfish::kSuccess;
        }
        return redfish::kBmcResetTimeout;
    }
    for (int poll = 1; poll <= kOutOfBandResetPolls; ++poll) {
        RedfishSleepSeconds(kResetPollSeconds);
        HTTPResponse response;
        const std::uint32_t result = getEtagFromInvHeader(response);
        // Success counts only on polls 1 to 17; the 18th read's result is ignored, so the wait
        // times out after 360 seconds.
        if (result == redfish::kSuccess && poll < kOutOfBandResetPolls) return redfish::kSuccess;
    }
    return redfish::kBmcResetTimeout;
}

// Turns the USB network link off for 5 seconds and on again. Host and interface change only when
// enabling returns 0 with a non-empty address, and the port is dropped. The result is 0 on every
// path, even without a USB NIC object.
std::int32_t QRNImplRedfishSoftwareUpdate::EnableUsbNicReboot(std::string& host, std::string& interfaceName) {
    RF_LOG("Refreshing the usbnic channel connection.");
    std::unique_ptr<IQRNUsbnicInterface> usbnic(UpdateBmcAccess().NewUsbnicObject());
    if (!usbnic) return 0;
    usbnic->DisableUsbnicInterface();
    RedfishSleepSeconds(kUsbnicOffSeconds);
    RF_LOG("EnableUsbNicReboot usbnic disabled");
    std::string address;
    std::uint32_t port = 0;
    std::string name;
    if (usbnic->EnableUsbnicInterface(&address, &port, &name) == 0 && !address.empty()) {
        RF_LOG("EnableUsbNicReboot usbnic enabled");
        host = address;
        interfaceName = name;
    }
    return 0;
}

std::uint32_t QRNImplRedfishSoftwareUpdate::getJobStatus(const std::string& jobURI) {
    DefaultWaitRecord record(m_connection);
    // Dereferenced unchecked: jobWaitStatusInfo must be set before a job is followed.
    const JobWaitStatusInfo& wait = *m_connection.jobWaitStatusInfo;
    const std::size_t slash = jobURI.rfind('/');
    // The job id is the last path segment, e.g. "a/b/42" gives "42" and the job-service URI
    // "/redfish/v1/JobService/Jobs/42", which is read after a BMC reset.
    const std::string jobId = slash == std::string::npos ? jobURI : jobURI.substr(slash + 1);
    const std::string jobServiceURI = kJobServicePrefix + jobId;
    std::string pollURI = jobURI;
    bool afterReset = false;
    int resetHandlings = 0;
    // The budget counts polls: 600 seconds at 10 gives 60. A non-positive interval gives 0, which
    // stops after the first not-complete answer.
    std::int32_t budget = wait.jobIntervalSeconds > 0 ? wait.jobMaxSeconds / wait.jobIntervalSeconds : 0;
    int firmwareKind = kKindUnknown;
    std::uint8_t statusRetries = 0;
    JobAnswer answer;
    std::uint32_t getResult = redfish::kSuccess;
    JobVerdict verdict;
    std::uint32_t askedPause = 0;  // the BMC's Retry-After for the next poll, within the budget

    for (;;) {
        const std::int32_t interval = wait.jobIntervalSeconds;
        // BMC firmware jobs are polled every half interval (10 gives 5) from the same budget, so
        // they are followed for about half of jobMaxSeconds.
        const auto usualPause = static_cast<std::uint32_t>(firmwareKind == kKindBmcFirmware ? interval / 2 : interval);
        // Every poll, the first too, comes after a pause; a Retry-After pause replaces the usual
        // one once.
        RedfishSleepSeconds(askedPause != 0 ? askedPause : usualPause);
        askedPause = 0;
        // A stop signal is noticed only after a pause and leaves the job not complete.
        if (vk::forward_work_stops()) {
            RF_LOG("getJobStatus: the front end is ending by signal %d; the job is no longer followed",
                   vk::end_signal());
            return redfish::kJobNotComplete;
        }
        HTTPResponse response;
        getResult = GetURL(m_connection, pollURI, m_connection.auth, &response, statusRetries);
        std::uint32_t retryAfter = 0;
        // A 503 keeps polling: getResult is reset so the checks below do not end the loop.
        if (getResult != redfish::kSuccess && IsBusyAnswer(response.status)) {
            // The BMC is busy, not the job gone: ask again, when the BMC says so if it does.
            retryAfter = RetryAfterSeconds(response);
            RF_LOG("getJobStatus: the job poll was answered %d (Retry-After %u); the job is not complete yet",
                   static_cast<int>(response.status), retryAfter);
            getResult = redfish::kSuccess;
            verdict = {redfish::kJobNotComplete, true, false};
        } else if (getResult != redfish::kSuccess) {
            verdict = {redfish::kJobReadFailed, false, false};
        } else {
            const std::string body = BodyOf(response);
            std::string printed;
            bool usable = false;
            if (afterReset) {
                // The job service's own answer: JobState and JobStatus.
                std::string jobStatus;
                // Cleared first: the "scheduled" check below reads it after this branch.
                answer.jobState.clear();
                std::string message;
                std::string messageId;
                usable = response.bodyBuffer &&
                         ReadJobServiceAnswer(body, answer.jobState, jobStatus, message, messageId, &printed) &&
                         !answer.jobState.empty() && !jobStatus.empty();
                if (usable) {
                    RF_LOG("QRNImplRedfishSoftwareUpdate::ParseJobURI - Response: %s", printed.c_str());
                    if (!messageId.empty()) TakeJobMessage(message, messageId);
                    verdict = JudgeJobServiceState(answer.jobState, jobStatus);
                    RF_LOG("getJobStatus [%d] - JobUrlState == %s, JobUrlStatus == %s",
                           static_cast<int>(verdict.status), answer.jobState.c_str(), jobStatus.c_str());
                }
            } else {
                usable = response.bodyBuffer && ReadJobAnswer(body, answer, &printed);
                if (usable) {
                    RF_LOG("QRNImplRedfishSoftwareUpdate::parseJobStatus - Response: %s", printed.c_str());
                    // OEM or Messages-array errors are recorded at once, on any poll, not only on
                    // the last one.
                    if (answer.oemMessage) {
                        TakeJobMessage(answer.message, answer.messageId);
                        RF_LOG("QRNImplRedfishSoftwareUpdate::parseJobStatus Add XARN - Orvane Oem error");
                        WriteXARNMessagesFromResponse(body);
                    } else if (answer.messagesArray) {
                        TakeJobMessage(answer.message, answer.messageId);
                        RF_LOG("QRNImplRedfishSoftwareUpdate::parseJobStatus Add XARN - Messages array error");
                        WriteXARNMessagesFromResponse(body);
                    }
                    usable = !answer.taskState.empty() && !answer.jobState.empty();
                }
                if (usable) {
                    RF_LOG(" taskName = [%s]", answer.taskName.c_str());
                    // The job is classified once, by the first non-empty task name other than the
                    // starting one; a name containing "Havrik" marks BMC firmware.
                    if (!answer.taskName.empty() && firmwareKind == kKindUnknown && answer.taskName != kFirstTaskName) {
                        firmwareKind =
                            answer.taskName.find("Havrik") != std::string::npos ? kKindBmcFirmware : kKindOther;
                        if (firmwareKind == kKindBmcFirmware) statusRetries = 1;
                        RF_LOG(" isHavrikFirmware %d", firmwareKind);
                    }
                    verdict = validatejobstatus(answer.taskState, answer.taskStatus, answer.jobState, answer.messageId);
                    RF_LOG(
                        "QRNImplRedfishSoftwareUpdate::getJobStatus - jobstatus == %d, taskState == %s, jobState == "
                        "%s, taskStatus == %s",
                        static_cast<int>(verdict.status), answer.taskState.c_str(), answer.jobState.c_str(),
                        answer.taskStatus.c_str());
                }
            }
            // An unusable answer is a general failure that stops polling, unless the job is BMC
            // firmware (reset handling) or still "scheduled"; its body becomes XARN records only
            // on the last poll.
            if (!usable) {
                RF_LOG("response : %s", body.c_str());
                if (budget == 1 && response.bodyBuffer) {
                    RF_LOG("QRNImplRedfishSoftwareUpdate::getJobStatus Add XARN");
                    WriteXARNMessagesFromResponse(body);
                }
                verdict = {redfish::kGeneralFailure, false, false};
            } else if (budget == 1 && verdict.failed) {
                RF_LOG("QRNImplRedfishSoftwareUpdate::getJobStatus Add XARN");
                WriteXARNMessagesFromResponse(body);
                verdict.status = redfish::kJobFailed;
                verdict.keepPolling = false;
            }
            // A "scheduled" job state overrides any verdict of this poll, failures included, while
            // the shared allowance lasts.
            if (SCHEDULED_WAIT_COUNT < kScheduledWaits && answer.jobState == "scheduled") {
                RF_LOG("wait for job to start - running");
                ++SCHEDULED_WAIT_COUNT;
                verdict.status = redfish::kJobNotComplete;
                verdict.keepPolling = true;
            }
        }
        RF_LOG("getJobStatus Ret == %d, Job Status == %d, sleepSec =%d, retCount = %d", static_cast<int>(getResult),
               static_cast<int>(verdict.status), interval, budget);
        if (verdict.status == redfish::kSuccess) break;

        // Any status other than not-complete or failed, such as a read failure or an unusable
        // answer, is taken as the BMC resetting.
        if (firmwareKind == kKindBmcFirmware && verdict.status != redfish::kJobNotComplete &&
            verdict.status != redfish::kJobFailed) {
            // The BMC resets to activate its own firmware: wait for it and ask its job service.
            if (resetHandlings == kResetHandlings) {
                RF_LOG("getJobStatus: the BMC needed a third reset wait; giving up");
                return redfish::kJobNotComplete;
            }
            ++resetHandlings;
            // Token authentication counts as in band: the IPMI wait and the link refresh below run
            // only then.
            const bool inBand = m_connection.auth.authKind == RequestAuthInfo::kToken;
            // The reset wait's result is ignored; the 40-second settle follows in any case.
            WaitForZBMReset(inBand);
            RedfishSleepSeconds(kResetSettleSeconds);
            if (inBand) {
                IUpdateBmcAccess& bmc = UpdateBmcAccess();
                // The 18th poll sleeps but does not ask, so at most 17 answers are checked. The
                // link is refreshed afterwards either way, which may change m_connection's host
                // and interface for the later GETs.
                for (int poll = 1; poll <= kIpmiReturnPolls; ++poll) {
                    RedfishSleepSeconds(kIpmiPollSeconds);
                    if (poll < kIpmiReturnPolls && bmc.IsIPMIResponsive()) {
                        RF_LOG("havrik IPMI status %d", 0);
                        break;
                    }
                }
                EnableUsbNicReboot(m_connection.host, m_connection.interfaceName);
            }
            if (WaitForHavrikReady() == redfish::kGeneralFailure) {
                RF_LOG("Havrik not Ready Status: %d", static_cast<int>(redfish::kGeneralFailure));
                RF_LOG("QRNImplRedfishSoftwareUpdate::getJobStatus Add XARN - HAVRIK_NOT_READY");
                WriteXARNMessageForError(HAVRIK_NOT_READY);
                return redfish::kGeneralFailure;
            }
            // From here on this follow-up reads the job service, and each body is parsed as its
            // answer.
            pollURI = jobServiceURI;
            afterReset = true;
            RF_LOG("Retriving the job status after Havrik reset %s", pollURI.c_str());
            HTTPResponse response;
            // A single GET without retries; a failure ends the follow-up with kJobReadFailed.
            getResult = GetURL(m_connection, pollURI, m_connection.auth, &response, 0);
            const std::string body = BodyOf(response);
            if (getResult != redfish::kSuccess) {
                RF_LOG("response: %s", body.c_str());
                if (budget == 1) WriteXARNMessagesFromResponse(body);
                return redfish::kJobReadFailed;
            }
            std::string jobState;
            std::string jobStatus;
            std::string message;
            std::string messageId;
            std::string printed;
            // An unparsable answer leaves the verdict from before the reset to decide at the check
            // below.
            if (response.bodyBuffer && ReadJobServiceAnswer(body, jobState, jobStatus, message, messageId, &printed) &&
                !jobState.empty() && !jobStatus.empty()) {
                RF_LOG("QRNImplRedfishSoftwareUpdate::ParseJobURI - Response: %s", printed.c_str());
                if (!messageId.empty()) TakeJobMessage(message, messageId);
                verdict = JudgeJobServiceState(jobState, jobStatus);
                RF_LOG("getJobStatus [%d] - JobUrlState == %s, JobUrlStatus == %s", static_cast<int>(verdict.status),
                       jobState.c_str(), jobStatus.c_str());
                // A final job-service verdict returns here; a not-complete one goes on polling the
                // job service.
                if (!verdict.keepPolling) {
                    if (budget == 1) WriteXARNMessagesFromResponse(body);
                    return verdict.status;
                }
            }
        }

        // Stops on a final verdict or a failed GET; the return below maps a failed GET to
        // kJobReadFailed.
        if (!verdict.keepPolling || getResult != redfish::kSuccess) break;
        if (--budget > 0) {
            // Each poll costs one from the budget; a Retry-After longer than the usual pause takes
            // more through PauseWithinBudget.
            if (retryAfter != 0) askedPause = PauseWithinBudget(retryAfter, usualPause, budget);
            continue;
        }
        // Budget spent while the job still runs.
        verdict.status = redfish::kJobNotComplete;
        break;
    }
    return getResult != redfish::kSuccess ? redfish::kJobReadFailed : verdict.status;
}
