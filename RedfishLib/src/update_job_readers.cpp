// Readers and judges of job and task answers; no requests, no records.
#include <cctype>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"

namespace {
// Task states after which a task changes no more; every other state is polled again.
constexpr const char* kFinalTaskStates[] = {"completed", "killed", "exception", "cancelled"};

// Compares for exact, case-sensitive matches against the four lowercase names, so a caller must
// lowercase first: "Completed" gives false and "completed" gives true.
bool IsFinalTaskState(const std::string& taskState) {
    for (const char* state : kFinalTaskStates) {
        if (taskState == state) return true;
    }
    return false;
}

// The caller keeps ownership of root. The buffer from cJSON_Print is released with cJSON_free, and
// a null print result yields "".
std::string Printed(const cJSON* root) {
    char* text = cJSON_Print(root);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

// The first element of "Messages": its message and id when both are there.
bool FirstMessage(const cJSON* root, std::string& message, std::string& messageId) {
    const cJSON* messages = cJSON_GetObjectItem(root, "Messages");
    // Returns true whenever the array has a first element, even when its Message or MessageId is
    // missing and comes back empty, so callers test the strings themselves.
    if (!cJSON_IsArray(messages) || messages->child == nullptr) return false;
    message = GetJsonStringValue(messages->child, "Message");
    messageId = GetJsonStringValue(messages->child, "MessageId");
    return true;
}
}  // namespace

// Changes only the bytes 'A' to 'Z', whatever the locale; every other byte, including those of
// multibyte UTF-8 text, passes through unchanged in the returned copy.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Returns false only when the body is not JSON. A message pair from the Oem sub-object comes
// first. The first "Messages" element is used only when no MessageId was found there, and
// oemMessage or messagesArray records which source gave a complete pair.
bool ReadJobAnswer(const std::string& body, JobAnswer& answer, std::string* printed) {
    // These are reset before parsing, so a failed parse leaves them empty or false. taskState,
    // taskStatus, taskName, message and messageId keep whatever the caller passed in.
    answer.jobState.clear();
    answer.oemMessage = false;
    answer.messagesArray = false;
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) return false;
    if (printed != nullptr) *printed = Printed(root);
    answer.taskState = GetJsonStringValue(root, "TaskState");
    answer.taskStatus = GetJsonStringValue(root, "TaskStatus");
    answer.taskName = GetJsonStringValue(root, "Name");
    const cJSON* oem = cJSON_GetObjectItem(root, "Oem");
    // The vendor sub-object is looked up only when "Oem" is an object; otherwise maker is null and
    // every Oem field is skipped.
    const cJSON* maker = cJSON_IsObject(oem) ? cJSON_GetObjectItem(oem, "Orvane") : nullptr;
    if (cJSON_IsObject(maker)) {
        answer.jobState = GetJsonStringValue(maker, "JobState");
        answer.message = GetJsonStringValue(maker, "Message");
        answer.messageId = GetJsonStringValue(maker, "MessageId");
        // A lone Message or a lone MessageId is still stored, but it does not count as an OEM
        // message.
        answer.oemMessage = !answer.message.empty() && !answer.messageId.empty();
    }
    // Example: the Oem object gives Message "a" with no MessageId. A first Messages element then
    // replaces both strings, while a missing Messages array leaves message "a" with an empty id.
    if (answer.messageId.empty()) {
        std::string message;
        std::string messageId;
        if (FirstMessage(root, message, messageId)) {
            answer.message = message;
            answer.messageId = messageId;
            answer.messagesArray = !message.empty() && !messageId.empty();
        }
    }
    // Lowercasing comes last so that validatejobstatus, with its lowercase literals, matches
    // answers such as "Completed" or "OK".
    answer.taskState = ToLowerAscii(answer.taskState);
    answer.taskStatus = ToLowerAscii(answer.taskStatus);
    answer.jobState = ToLowerAscii(answer.jobState);
    cJSON_Delete(root);
    return true;
}

// Unlike ReadJobAnswer, message and messageId are cleared first. They are filled only from a first
// Messages element whose two strings are both non-empty. jobState and jobStatus keep their old
// values when the body is not JSON.
bool ReadJobServiceAnswer(const std::string& body, std::string& jobState, std::string& jobStatus, std::string& message,
                          std::string& messageId, std::string* printed) {
    message.clear();
    messageId.clear();
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) return false;
    if (printed != nullptr) *printed = Printed(root);
    jobState = ToLowerAscii(GetJsonStringValue(root, "JobState"));
    jobStatus = ToLowerAscii(GetJsonStringValue(root, "JobStatus"));
    std::string text;
    std::string id;
    if (FirstMessage(root, text, id) && !text.empty() && !id.empty()) {
        message = text;
        messageId = id;
    }
    cJSON_Delete(root);
    return true;
}

// Expects lowercase inputs; taskState and taskStatus decide first, and jobState only after. For
// example, ("completed","ok","userintervention","xPR39") gives status 2, and the same without
// "PR39" gives 88. ("running","","scheduled","") gives kJobScheduled, and ("running","","","")
// gives kJobNotComplete with the aggregate's first flag set.
JobVerdict validatejobstatus(const std::string& taskState, const std::string& taskStatus, const std::string& jobState,
                             const std::string& messageId) {
    JobVerdict verdict;
    const char* line = nullptr;
    if (taskState == "completed" && taskStatus == "ok") {
        // The PR39 text may sit anywhere inside the id, since find looks for a substring.
        if (jobState == "userintervention" && messageId.find("PR39") != std::string::npos) {
            verdict.status = 2;
            line =
                "QRNImplRedfishSoftwareUpdate::validatejobstatus - job completed. server reboot pending - jobstatus == "
                "%d ";
        } else if (jobState == "userintervention") {
            verdict.status = 88;
            line =
                "QRNImplRedfishSoftwareUpdate::validatejobstatus - job completed. virtual AC pending - jobstatus == "
                "%d ";
        } else {
            // Any other jobState, the empty one included, counts as plain success.
            verdict.status = redfish::kSuccess;
            line = "QRNImplRedfishSoftwareUpdate::validatejobstatus - job success(0) - jobstatus == %d";
        }
    } else if (taskState == "completed") {
        verdict = {redfish::kJobFailed, false, true};
        line = "QRNImplRedfishSoftwareUpdate::validatejobstatus - job failed(57353) - jobstatus == %d";
    } else if (taskState == "exception") {
        verdict = {redfish::kJobFailed, false, true};
        line =
            "QRNImplRedfishSoftwareUpdate::validatejobstatus - job failed(57353) - jobstatus == %d, taskstatus == "
            "Exception";
    } else if (jobState == "scheduled") {
        verdict.status = redfish::kJobScheduled;
        line = "QRNImplRedfishSoftwareUpdate::validatejobstatus - job scheduled(57357) - jobstatus == %d ";
    } else {
        verdict = {redfish::kJobNotComplete, true, false};
        line = "QRNImplRedfishSoftwareUpdate::validatejobstatus - job not complete(57352) - jobstatus == %d";
    }
    // Every branch assigns line, so each call writes one log entry with the chosen status.
    RedfishLibLog(__FILE__, __LINE__, line, static_cast<int>(verdict.status));
    return verdict;
}

// Only a startIsEnough of exactly 1 lets "starting" pass. Examples: ("completed","ok",0) gives
// kSuccess; ("completed","warning",0) and ("killed","",0) give kJobFailed; ("running","ok",1)
// gives kJobNotComplete.
std::uint32_t EvaluateTaskStateZBM(const std::string& taskState, const std::string& taskStatus,
                                   std::int32_t startIsEnough) {
    if (startIsEnough == 1 && taskState == "starting") return redfish::kSuccess;
    if (taskState == "completed") return taskStatus == "ok" ? redfish::kSuccess : redfish::kJobFailed;
    // A task that is not over yet (new, pending, running, stopping...) may still end well.
    return IsFinalTaskState(taskState) ? redfish::kJobFailed : redfish::kJobNotComplete;
}

// Non-JSON clears both outputs and returns kNotJson. Otherwise both outputs are set and
// lowercased. kGeneralFailure is returned when either is empty, and the value that was found is
// still left in the other.
std::uint32_t parseJobStatusZBM(const std::string& text, std::string& taskState, std::string& taskStatus) {
    cJSON* root = cJSON_Parse(text.c_str());
    if (root == nullptr) {
        taskState.clear();
        taskStatus.clear();
        RF_LOG("Json response not received");
        return redfish::kNotJson;
    }
    RF_LOG("QRNImplRedfishSoftwareUpdate::parseJobStatusZBM - Response: %s", Printed(root).c_str());
    taskState = GetJsonStringValue(root, "TaskState");
    taskStatus = GetJsonStringValue(root, "TaskStatus");
    cJSON_Delete(root);
    RF_LOG("taskState = %s, taskStatus = %s", taskState.c_str(), taskStatus.c_str());
    // Lowercasing comes after the log above, so the log keeps the controller's own spelling.
    taskState = ToLowerAscii(taskState);
    taskStatus = ToLowerAscii(taskStatus);
    if (taskState.empty() || taskStatus.empty()) return redfish::kGeneralFailure;
    RF_LOG("Got the job status and state");
    return redfish::kSuccess;
}

// Returns "" when the response has no header buffer or no Location header; the result is logged
// either way.
std::string ParseJobLocation(const HTTPResponse& response) {
    std::string uri;
    if (response.headerBuffer) {
        HeaderMap headers;
        ParseHeaderBlock(*response.headerBuffer, headers);
        const auto it = headers.find("Location");
        if (it != headers.end()) uri = it->second;
    }
    RF_LOG("Job ID Location Data Found: %s, LocationURI = [%s]", uri.empty() ? "False" : "True", uri.c_str());
    return uri;
}

namespace {
// The cJSON printer's formatted text of `root`, which is deleted; "" when it is null.
std::string PrintAndDelete(cJSON* root) {
    // Takes ownership of root, whose whole tree is deleted after printing.
    if (root == nullptr) return "";
    std::string text = Printed(root);
    cJSON_Delete(root);
    return text;
}
}  // namespace

// Example: Location "/redfish/v1/x" gives
// {"SoftwareIdentityURIs":["/redfish/v1/x"],"InstallUpon":"NextReboot"}. A missing Location header
// or a failed object creation gives "".
std::string BuildInstallPostData(const HTTPResponse& uploadResponse) {
    HeaderMap headers;
    if (uploadResponse.headerBuffer) ParseHeaderBlock(*uploadResponse.headerBuffer, headers);
    const auto location = headers.find("Location");
    if (location == headers.end()) return "";
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr) return "";
    cJSON* uris = cJSON_AddArrayToObject(root, "SoftwareIdentityURIs");
    // When the array cannot be added, the body is still printed with only InstallUpon.
    if (uris != nullptr) cJSON_AddItemToArray(uris, cJSON_CreateString(location->second.c_str()));
    cJSON_AddStringToObject(root, "InstallUpon", "NextReboot");
    return PrintAndDelete(root);
}

// Each nested object is added only when the one above it exists, so a failed creation prints a
// shorter body rather than "".
std::string BuildHttpPushUriOptions() {
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr) return "";
    if (cJSON* options = cJSON_AddObjectToObject(root, "HttpPushUriOptions")) {
        if (cJSON* applyTime = cJSON_AddObjectToObject(options, "HttpPushUriApplyTime")) {
            cJSON_AddStringToObject(applyTime, "ApplyTime", APPLY_TIME_ON_RESET.c_str());
        }
    }
    return PrintAndDelete(root);
}

// The objects are created in a chain that stops at the first failure; the failure branch deletes
// whatever was made and returns "".
std::string BuildRollbackPostData() {
    cJSON* root = cJSON_CreateObject();
    cJSON* oem = root != nullptr ? cJSON_CreateObject() : nullptr;
    cJSON* maker = oem != nullptr ? cJSON_CreateObject() : nullptr;
    if (maker == nullptr) {
        RF_LOG("Failed to create cJSON objects.");
        cJSON_Delete(oem);
        cJSON_Delete(root);
        RF_LOG("PostData: %s", "");
        return "";
    }
    cJSON_AddStringToObject(root, "@Redfish.OperationApplyTime", APPLY_TIME_IMMEDIATE.c_str());
    cJSON_AddStringToObject(maker, "OperationType", "Rollback");
    // Once attached, maker belongs to oem and oem belongs to root, so deleting root alone in
    // PrintAndDelete frees all three.
    cJSON_AddItemToObject(oem, "Orvane", maker);
    cJSON_AddItemToObject(root, "Oem", oem);
    std::string text = PrintAndDelete(root);
    RF_LOG("PostData: %s", text.c_str());
    return text;
}
