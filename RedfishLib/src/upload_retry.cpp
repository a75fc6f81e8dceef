/*
 * Drives an install road's upload through repeated tries. Each pass clears the shared response,
 * runs the road's try, and then decides from the HTTP status and result whether to pause and try
 * again or return. Busy answers, time-outs and transport errors all draw on one retry budget, so a
 * road makes at most three tries in all. Only the time-out and transport branch renews the channel
 * before its next try.
 */
#include "upload_retry.h"

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "redfish_sleep.h"
#include "redfish_stop.h"
#include "update_common.h"

namespace {
constexpr std::int64_t kRequestTimeoutStatus = 408;
}  // namespace

UploadTry UploadWithRetries(const UploadRetryRoad& road, HTTPResponse& upload,
                            const std::function<UploadTry()>& tryOnce,
                            const std::function<std::uint32_t()>& renewChannel) {
    // One budget for both retry kinds: a busy answer followed by a time-out uses it up just as two
    // busy answers do.
    int retries = kUploadRetries;
    for (;;) {
        upload.Clear();
        const UploadTry tried = tryOnce();
        // A failure before the upload, or a success, ends the loop at once without any pause.
        if (!tried.uploaded || tried.result == redfish::kSuccess) return tried;
        const std::int64_t status = upload.status;
        if (IsWaitedStatus(status)) {
            RF_LOG("http Error: %d",
                   road.busyLineGivesStatus ? static_cast<int>(status) : static_cast<int>(tried.result));
            RF_LOG("Sleep for 10 seconds and retry upload");
            RF_LOG("response %s", BodyOf(upload).c_str());
            RedfishSleepSeconds(kBusyUploadPauseSeconds);
            if (RedfishStopRequested(road.stopPlace) || retries == 0) return tried;
            --retries;
            continue;
        }
        // With the budget spent, a time-out or transport error falls through to the final log and
        // its result is returned.
        if (retries != 0 && (status == kRequestTimeoutStatus || IsTransportError(tried.result))) {
            RF_LOG("%s%d", road.transportLine, static_cast<int>(tried.result));
            RF_LOG("%s", road.transportPauseLine);
            RedfishSleepSeconds(road.transportPauseSeconds);
            if (RedfishStopRequested(road.stopPlace)) return tried;
            if (renewChannel() != redfish::kSuccess) return UploadTry{redfish::kOutOfMemory, false};
            --retries;
            continue;
        }
        RF_LOG("QRNImplRedfishSoftwareUpdate::InstallPackageZBM failed with HTTP error code (0xE000|error) : %d",
               static_cast<int>(tried.result));
        return tried;
    }
}
