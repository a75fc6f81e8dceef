/*
 * Helpers shared by the install roads and the job follow-up. They read a Retry-After header and
 * fit the pause it asks for into the poll budget. They keep the last job message in
 * LAST_JOB_MESSAGE, which TakeJobMessage overwrites and HandOutJobMessage copies. They also write
 * XARN records for a failed upload, turn a task-monitor location into a task one, and log headers
 * with the Authorization value hidden.
 */
#include "update_common.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "RedfishLib/redfish_xarn.h"

namespace {
constexpr char kAuthorizationMask[] = "********";
constexpr char kTaskMonitors[] = "TaskMonitors";
constexpr char kRetryAfter[] = "Retry-After";
// Longer asks are cut to this; the poll budget cuts them further.
constexpr std::uint32_t kMaxRetryAfterSeconds = 24 * 60 * 60;
}  // namespace

// The header block is parsed anew on each call. Only an all-digit value counts, so any other
// character, as in the date form, gives 0. The cap is applied after each digit so the sum cannot
// overflow: "90" gives 90, "999999" gives 86400.
std::uint32_t RetryAfterSeconds(const HTTPResponse& response) {
    if (!response.headerBuffer) return 0;
    HeaderMap headers;
    ParseHeaderBlock(*response.headerBuffer, headers);
    const auto found = headers.find(kRetryAfter);
    if (found == headers.end() || found->second.empty()) return 0;
    std::uint64_t seconds = 0;
    for (const char c : found->second) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            RF_LOG("Retry-After [%s] is not a number of seconds; the usual pause applies", found->second.c_str());
            return 0;
        }
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        if (seconds > kMaxRetryAfterSeconds) seconds = kMaxRetryAfterSeconds;
    }
    return static_cast<std::uint32_t>(seconds);
}

std::uint32_t PauseWithinBudget(std::uint32_t retryAfter, std::uint32_t interval, std::int32_t& budget) {
    // The usual interval stands when there is none, when the ask is not longer, or when one poll
    // or fewer is left.
    if (interval == 0 || retryAfter <= interval || budget <= 1) return interval;
    const std::uint64_t most = static_cast<std::uint64_t>(interval) * static_cast<std::uint64_t>(budget);
    const std::uint64_t pause = std::min<std::uint64_t>(retryAfter, most);
    // Example: interval 10, ask 45, budget 4: the cap is 40 seconds and the pause 40, which stands
    // for 4 polls, so 3 are taken and the budget becomes 1.
    const std::uint64_t polls = (pause + interval - 1) / interval;
    budget -= static_cast<std::int32_t>(polls - 1);
    RF_LOG("The BMC asked to wait %u seconds: next poll in %u seconds, %d polls left", retryAfter,
           static_cast<unsigned>(pause), budget);
    return static_cast<std::uint32_t>(pause);
}

void TakeJobMessage(const std::string& message, const std::string& messageId) {
    LAST_JOB_MESSAGE.Message = message;
    LAST_JOB_MESSAGE.MessageId = messageId;
}

void HandOutJobMessage(IQRNRedfishUpdateJobMessage** jobMessage) {
    // With nothrow new the handed-out pointer is nullptr if allocation fails; without an
    // out-pointer the copy is deleted at once.
    auto* message = new (std::nothrow) QRNRedfishUpdateJobMessage(LAST_JOB_MESSAGE.Message, LAST_JOB_MESSAGE.MessageId);
    if (jobMessage != nullptr) {
        *jobMessage = message;
    } else {
        delete message;
    }
    RF_LOG("Job Message: %s", LAST_JOB_MESSAGE.Message.c_str());
    RF_LOG("Job MessageId: %s", LAST_JOB_MESSAGE.MessageId.c_str());
}

void WriteUploadFailure(const char* operation, const HTTPResponse& response) {
    const std::string body = BodyOf(response);
    if (!body.empty()) {
        RF_LOG("QRNImplRedfishSoftwareUpdate::%s Add XARN - payload", operation);
        WriteXARNMessagesFromResponse(body);
    } else {
        RF_LOG("QRNImplRedfishSoftwareUpdate::%s Add XARN - EMPTY_RESPONSE", operation);
        WriteXARNMessageForError(EMPTY_RESPONSE);
    }
}

std::string HavrikTaskUri(std::string uri) {
    const std::size_t at = uri.find(kTaskMonitors);
    if (at != std::string::npos) {
        // sizeof minus the terminator is the length of "TaskMonitors", so exactly that word is
        // replaced.
        uri.replace(at, sizeof kTaskMonitors - 1, "Tasks");
        RF_LOG("locationURI == %s", uri.c_str());
    }
    return uri;
}

void LogHeadersMasked(const HeaderMap& headers) {
    for (const auto& [name, value] : headers) {
        RF_LOG("uploadFileToServerZBM header : %s = %s", name.c_str(),
               name == "Authorization" ? kAuthorizationMask : value.c_str());
    }
}
