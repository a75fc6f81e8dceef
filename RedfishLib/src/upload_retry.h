// The retries of an install road's upload: which failures are tried again, how often, after
// which pause, and what stops them.
#pragma once

#include <cstdint>
#include <functional>

#include "RedfishLib/redfish_transport.h"

// Tries of an upload after the first one.
constexpr int kUploadRetries = 2;
// The pause after a busy or unauthorised answer.
constexpr std::uint32_t kBusyUploadPauseSeconds = 10;

// How one install road words and paces the retries of its upload.
struct UploadRetryRoad {
    const char* stopPlace;           // named in the log when a signal stops the retries
    bool busyLineGivesStatus;        // "http Error: %d" with the HTTP status, else with the result
    const char* transportLine;       // logged with the result after a time-out or transport error
    const char* transportPauseLine;  // logged before that pause
    std::uint32_t transportPauseSeconds;
};

// One try of a road: its readiness steps, then the upload into the response it is given.
struct UploadTry {
    std::uint32_t result;
    bool uploaded;  // false: a step before the upload failed, and the road ends with `result`
};

// Tries the upload until it succeeds. A busy or unauthorised answer (401, 500 to 504) is tried
// again after kBusyUploadPauseSeconds; a time-out (408) or a transport error after the road's
// pause, once `renewChannel` has renewed the USB NIC channel. At most kUploadRetries retries, and
// none once a signal ends the run. The last try's answer is left in `upload`. A channel that
// cannot be renewed ends the road with kOutOfMemory, as a try that did not upload.
UploadTry UploadWithRetries(const UploadRetryRoad& road, HTTPResponse& upload,
                            const std::function<UploadTry()>& tryOnce,
                            const std::function<std::uint32_t()>& renewChannel);
