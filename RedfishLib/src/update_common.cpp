#include "update_common.h"

#include <new>

#include "RedfishLib/redfish_xarn.h"

namespace {
constexpr char kAuthorizationMask[] = "********";
constexpr char kTaskMonitors[] = "TaskMonitors";
}  // namespace

void TakeJobMessage(const std::string& message, const std::string& messageId) {
    LAST_JOB_MESSAGE.Message = message;
    LAST_JOB_MESSAGE.MessageId = messageId;
}

void HandOutJobMessage(IQRNRedfishUpdateJobMessage** jobMessage) {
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
