// Small pieces shared by the install roads, the job follow-up and the rollback.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_transport.h"

inline std::string BodyOf(const HTTPResponse& response) {
    return response.bodyBuffer ? *response.bodyBuffer : std::string();
}
inline std::string HeadersOf(const HTTPResponse& response) {
    return response.headerBuffer ? *response.headerBuffer : std::string();
}
// Answers after which an upload or GET is tried again after a pause.
inline bool IsWaitedStatus(std::int64_t status) { return status == 401 || (status >= 500 && status <= 504); }
// A transport failure (0xC000 plus libcurl's code): no HTTP answer came.
inline bool IsTransportError(std::uint32_t result) { return result >= 0xC000 && result <= 0xDFFF; }

// A poll answered "busy, ask again later": the job or task goes on.
inline bool IsBusyAnswer(std::int64_t status) { return status == 503; }
// Seconds of the answer's "Retry-After" header in its delta-seconds form; 0 when the header is
// missing or gives a date.
std::uint32_t RetryAfterSeconds(const HTTPResponse& response);
// The pause before the next poll when the BMC asked for `retryAfter` seconds: at least the
// usual `interval`, at most what the `budget` polls left stand for. The polls the pause stands
// for beyond the next one are taken from the budget.
std::uint32_t PauseWithinBudget(std::uint32_t retryAfter, std::uint32_t interval, std::int32_t& budget);

void TakeJobMessage(const std::string& message, const std::string& messageId);
// Hands a copy of LAST_JOB_MESSAGE to the caller (when it gave an out-pointer) and logs it.
void HandOutJobMessage(IQRNRedfishUpdateJobMessage** jobMessage);
// XARN records of an upload that failed for good: from its body, else EMPTY_RESPONSE.
void WriteUploadFailure(const char* operation, const HTTPResponse& response);
// A Havrik task monitor's location with its first "TaskMonitors" turned into "Tasks".
std::string HavrikTaskUri(std::string uri);
// Logs each header, the Authorization value masked.
void LogHeadersMasked(const HeaderMap& headers);
