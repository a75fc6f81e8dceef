// Forced restart of the host and removal of the firmware jobs waiting in the Havrik's queue.
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_action.h"
#include "RedfishLib/redfish_transport.h"

const char SYSTEM_RESET_URI[] = "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";
const char HAVRIK_JOB_QUEUE_URI[] = "/redfish/v1/Managers/Havrik.Embedded.1/Jobs";

namespace {
// Matched exactly against each job's JobType; jobs of any other type stay queued.
constexpr char kFirmwareJobType[] = "FirmwareUpdate";

// Builds {"ResetType":"ForceRestart"} and frees both the printed buffer and the tree; if printing
// fails, the body sent is an empty string.
std::string ResetBody() {
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "ResetType", "ForceRestart");
    char* printed = cJSON_Print(body);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(body);
    return text;
}

// Owns one parsed tree and frees it on scope exit. A null text or unparseable JSON leaves root
// null, and copying is deleted so the tree is never freed twice.
struct JsonDocument {
    explicit JsonDocument(const std::string* text) : root(text != nullptr ? cJSON_Parse(text->c_str()) : nullptr) {}
    ~JsonDocument() { cJSON_Delete(root); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    cJSON* root;
};
}  // namespace

// The copy drops its wait-settings pointer, so this object never reads or shares the caller's
// JobWaitStatusInfo.
QRNImplRedfishSystemAction::QRNImplRedfishSystemAction(const RedfishConnectionInfo& connection)
    : connection_(connection) {
    connection_.jobWaitStatusInfo = nullptr;
}

// Only the transport result of the POST is returned; the HTTP status and body are discarded
// unread.
std::uint32_t QRNImplRedfishSystemAction::ResetSystem() {
    HeaderMap headers = BuildAuthHeader(connection_.auth);
    headers["Content-Type"] = "application/json";
    QRNCurlCommon context(connection_, SYSTEM_RESET_URI, connection_.interfaceName, connection_.auth);
    HTTPResponse response;
    const std::uint32_t result = context.PostURL(ResetBody(), headers, &response);
    response.Clear();
    return result;
}

// An empty host fails before any request, and a failed queue GET returns its own code without
// touching any job.
std::uint32_t QRNImplRedfishSystemAction::DeleteJobQueue() {
    if (connection_.host.empty()) return redfish::kGeneralFailure;
    HTTPResponse response;
    std::uint32_t result = GetURL(connection_, HAVRIK_JOB_QUEUE_URI, connection_.auth, &response, 1);
    if (result == redfish::kSuccess) {
        RF_LOG("HTTP Status: %d", static_cast<int>(response.status));
        result = DeleteJobs(response.bodyBuffer.get());
    }
    RF_LOG("Ret code = %d", static_cast<int>(result));
    response.Clear();
    return result;
}

// Walks the queue's Members and deletes only firmware jobs. A missing or non-JSON body, or no
// Members, counts as success, and members without @odata.id or whose GET fails are skipped. A
// failed DELETE sets kJobDeleteFailed but the loop goes on: with three firmware jobs where the
// second fails, the third is still tried and kJobDeleteFailed is returned.
std::uint32_t QRNImplRedfishSystemAction::DeleteJobs(const std::string* body) {
    std::uint32_t result = redfish::kSuccess;
    JsonDocument queue(body);
    const cJSON* members = queue.root != nullptr ? cJSON_GetObjectItem(queue.root, "Members") : nullptr;
    if (members == nullptr) return result;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, members) {
        const std::string path = GetJsonStringValue(member, "@odata.id");
        if (path.empty()) continue;
        // Built up front for the member path so the later DELETE targets the same job the GET
        // read.
        QRNCurlCommon context(connection_, path, connection_.interfaceName, connection_.auth);
        HTTPResponse response;
        if (GetURL(connection_, path, connection_.auth, &response, 1) != redfish::kSuccess) continue;
        JsonDocument job(response.bodyBuffer.get());
        if (GetJsonStringValue(job.root, "JobType") != kFirmwareJobType) continue;
        const HeaderMap headers = BuildAuthHeader(connection_.auth);
        if (context.DeleteURL(headers, &response) != redfish::kSuccess) {
            RF_LOG("Could not delete Job URL: %s", path.c_str());
            result = redfish::kJobDeleteFailed;
        }
        response.Clear();
    }
    return result;
}
