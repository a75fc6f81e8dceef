/*
 * Builds JSON error reports and writes them to a file. An error kind or a Redfish error body
 * becomes message entries. Every entry goes into the message array of the single first entry under
 * xarnMessage, which carries a timestamp from an optional replaceable clock. The payload is then
 * printed and swapped into place atomically through a temporary file. The two Write helpers at the
 * end start a fresh payload on each call, so each written file holds only that call's entries.
 */
#include "RedfishLib/redfish_xarn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "RedfishLib/redfish_log.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/unique_fd.h"

// Default file written by WriteXARNMessageForError and WriteXARNMessagesFromResponse; the path is
// relative, so it resolves against the process's working directory.
const char XARN_MESSAGE_FILE[] = "redfish_xarn_message.json";

namespace {

// Message and resolution text for one error kind.
struct KindText {
    const char* message;
    const char* resolution;
};

// Kinds 2 to 16; index 0 is kind 2.
constexpr KindText kKindTexts[] = {
    {"Unable  to enable USB NIC interface.", "Verify  USB NIC connection, re-enable the interface."},
    {"Unable to perform requested operation because Havrik is not ready.",
     "Wait for Havrik initialization to complete."},
    {"BMC is not ready to perform the requested operation.", "Wait for BMC to become ready, then retry."},
    {"Unable to receive Redfish response because the service returned an empty response.",
     "Verify that the Redfish service is running and reachable."},
    {"IPMI command failed.", "Check IPMI connectivity/credentials and retry."},
    {"Unable to upload the package to Havrik because the upload operation did not complete.",
     "Please  ensure Havrik is reachable, then try again."},
    {"USBNet is not enabled. Unable to establish a USB network connection.",
     "Please enable USBNet in the device settings then try again."},
    {"Unable to allocate memory during the operation", "Close other applications to free memory and retry."},
    {"Unable to parse the JSON response from the Redfish service.",
     "Verify the Redfish service is functioning correctly and retry."},
    {"Unable to complete firmware update job because the job did not succeed.",
     "Check the job status on the BMC and retry the update."},
    {"Unable to determine firmware update job status because the operation exceeded the time limit.",
     "Check the job status on the BMC and retry the update."},
    {"Unable to retrieve BMC type or system generation information.", "Verify IPMI connectivity and retry."},
    {"Unable to complete firmware rollback operation because the operation did not succeed.",
     "Check BMC status and retry the rollback operation."},
    {"Unable to locate required Redfish service URL.",
     "Verify that the Redfish service is running and supports the requested operation."},
    {"Unable to initialize IPMI feature because the feature is not available.",
     "Verify that the IPMI driver is installed and the BMC is accessible."},
};
// kKindTexts has 15 rows, one for each kind from 2 to 16, so kind k reads row k - 2; for example,
// kind 10 reads row 8, the JSON-parse text.
constexpr int kFirstKind = 2;
constexpr int kLastKind = 16;
// Kind used for a response body that is not JSON; its entry is written with the literal messageId
// "10".
constexpr int kNotJsonKind = 10;

// Replacement clock returning milliseconds since the epoch; null means the system clock. The
// pointer is atomic so SetXARNClock can swap it while other threads take timestamps.
std::atomic<XARNClock> g_clock{nullptr};

// Milliseconds since the Unix epoch from the installed clock, or from system_clock when no clock
// is set.
std::int64_t NowMilliseconds() {
    if (XARNClock clock = g_clock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds one message entry with every field as a string, messageId included; the caller owns the
// result until it is added to an array.
cJSON* MessageObject(const std::string& id, const std::string& message, const std::string& severity,
                     const std::string& deviceName, const std::string& resolution) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "messageId", id.c_str());
    cJSON_AddStringToObject(object, "message", message.c_str());
    cJSON_AddStringToObject(object, "severity", severity.c_str());
    cJSON_AddStringToObject(object, "deviceName", deviceName.c_str());
    cJSON_AddStringToObject(object, "resolution", resolution.c_str());
    return object;
}

// The entry's "message" array, creating "xarnMessage", the entry and the array as needed.
cJSON* MessageArray(cJSON* payload) {
    cJSON* list = cJSON_GetObjectItem(payload, "xarnMessage");
    if (list == nullptr) list = cJSON_AddArrayToObject(payload, "xarnMessage");
    // Only element 0 of xarnMessage is used, so repeated calls on one payload keep appending to
    // the same message array; the entry's timestamp is taken when the entry is first created.
    cJSON* entry = cJSON_GetArrayItem(list, 0);
    if (entry == nullptr) {
        entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "name", "");
        cJSON_AddStringToObject(entry, "timestamp", GetXARNTimestamp().c_str());
        cJSON_AddArrayToObject(entry, "message");
        cJSON_AddItemToArray(list, entry);
    }
    cJSON* messages = cJSON_GetObjectItem(entry, "message");
    // Covers an existing entry that has no message array.
    if (messages == nullptr) messages = cJSON_AddArrayToObject(entry, "message");
    return messages;
}

// A missing or non-string member, such as a numeric messageId, gives an empty string.
std::string TextOf(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
}

// Writes to the default file, then frees the payload, so the caller must not touch the payload
// afterwards.
void WriteAndRelease(cJSON* payload) {
    WriteXARNMessageFile(payload, XARN_MESSAGE_FILE);
    cJSON_Delete(payload);
}

}  // namespace

void SetXARNClock(XARNClock clock) { g_clock.store(clock); }

// Kinds 2 to 16 take their row's text with messageId 1 and Critical. Every other kind gets the
// generic unknown-error text: kind 0 alone gets Info with messageId 0, while others such as 1 or
// 17 get Critical with messageId 1.
void QRNXARNMessage::SetFromErrorKind(int kind) {
    if (kind >= kFirstKind && kind <= kLastKind) {
        messageId = 1;
        severity = "Critical";
        message = kKindTexts[kind - kFirstKind].message;
        resolution = kKindTexts[kind - kFirstKind].resolution;
        return;
    }
    messageId = kind == 0 ? 0 : 1;
    severity = kind == 0 ? "Info" : "Critical";
    message = "Unknown error.";
    resolution = "Retry the operation or consult logs.";
}

// UTC time in ISO 8601 form with milliseconds and a trailing Z, built from the same clock as the
// rest of this file.
std::string GetXARNTimestamp() {
    const std::int64_t now = NowMilliseconds();
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48];
    // Milliseconds are padded to three digits, so 7 ms prints as .007.
    std::snprintf(full, sizeof full, "%s.%03dZ", stamp, static_cast<int>(now % 1000));
    return full;
}

// Returns a new payload that already holds the one entry, with an empty name, a timestamp and an
// empty message array; the caller owns it.
cJSON* NewXARNPayload() {
    cJSON* payload = cJSON_CreateObject();
    MessageArray(payload);
    return payload;
}

void AppendXARNEntry(const QRNXARNMessage& record, cJSON* payload) {
    // With a null payload the record is dropped.
    if (payload == nullptr) return;
    cJSON_AddItemToArray(MessageArray(payload), MessageObject(std::to_string(record.messageId), record.message,
                                                              record.severity, record.deviceName, record.resolution));
}

// Copies the five known string fields of one JSON object into a new entry and ignores other
// members; a missing severity becomes Critical.
cJSON* ParseXARNEntry(const cJSON* value) {
    std::string severity = TextOf(value, "severity");
    if (severity.empty()) severity = "Critical";
    return MessageObject(TextOf(value, "messageId"), TextOf(value, "message"), severity, TextOf(value, "deviceName"),
                         TextOf(value, "resolution"));
}

cJSON* ParseRedfishErrorResponse(cJSON* payload, const std::string& body) {
    if (payload == nullptr) return nullptr;
    cJSON* messages = MessageArray(payload);
    cJSON* root = cJSON_Parse(body.c_str());
    // A body that does not parse as JSON, an empty one included, still yields one Critical entry
    // with the parse-failure text.
    if (root == nullptr) {
        QRNXARNMessage record;
        record.SetFromErrorKind(kNotJsonKind);
        cJSON_AddItemToArray(messages, MessageObject("10", record.message, "Critical", "", record.resolution));
        return payload;
    }
    const cJSON* error = cJSON_GetObjectItem(root, "error");
    const cJSON* extended = cJSON_IsObject(error) ? cJSON_GetObjectItem(error, "@Message.ExtendedInfo") : nullptr;
    const cJSON* first = cJSON_IsArray(extended) ? cJSON_GetArrayItem(extended, 0) : nullptr;
    const cJSON* taskMessages = cJSON_GetObjectItem(root, "Messages");
    const cJSON* taskFirst = cJSON_IsArray(taskMessages) ? cJSON_GetArrayItem(taskMessages, 0) : nullptr;
    const cJSON* oem = cJSON_GetObjectItem(root, "Oem");
    const cJSON* oemMaker = cJSON_IsObject(oem) ? cJSON_GetObjectItem(oem, "Orvane") : nullptr;
    if (cJSON_IsObject(first)) {
        std::string message = TextOf(first, "Message");
        // Only the first ExtendedInfo item is used; its Message falls back to error.message and
        // its severity to Info.
        if (message.empty()) message = TextOf(error, "message");
        std::string severity = TextOf(first, "Severity");
        if (severity.empty()) severity = "Info";
        cJSON_AddItemToArray(
            messages, MessageObject(TextOf(first, "MessageId"), message, severity, "", TextOf(first, "Resolution")));
    } else if (cJSON_IsObject(taskFirst) || cJSON_IsObject(oemMaker)) {
        // Messages[0] is used over the Oem object when both exist; the severity comes from the
        // root TaskStatus (Critical if missing) and deviceName from the root Name.
        const cJSON* source = cJSON_IsObject(taskFirst) ? taskFirst : oemMaker;
        std::string severity = TextOf(root, "TaskStatus");
        if (severity.empty()) severity = "Critical";
        cJSON_AddItemToArray(messages, MessageObject(TextOf(source, "MessageId"), TextOf(source, "Message"), severity,
                                                     TextOf(root, "Name"), ""));
    } else if (cJSON_IsArray(root)) {
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, root) { cJSON_AddItemToArray(messages, ParseXARNEntry(element)); }
    } else {
        cJSON_AddItemToArray(messages, ParseXARNEntry(root));
    }
    // The entries hold their own copies of the strings, so freeing the parsed body leaves the
    // payload intact.
    cJSON_Delete(root);
    return payload;
}

// Nothing is written when the payload is null or cannot be printed.
void WriteXARNMessageFile(cJSON* payload, const std::string& fileName) {
    if (payload == nullptr) return;
    char* printed = cJSON_Print(payload);
    if (printed == nullptr) return;
    const std::string text(printed);
    cJSON_free(printed);
    RF_LOG("XARN message to be written to %s: %s", fileName.c_str(), text.c_str());
    // Replaced atomically: a reader sees the old file or the whole new one.
    const std::string temporary = fileName + ".tmp";
    // The flags truncate any leftover temporary file and decline to follow a symbolic link at that
    // path.
    vk::UniqueFd fd = vk::open_creating(temporary, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, vk::kDocumentFileMode);
    if (!fd.valid()) return;
    // On a failed write or close the partial temporary is removed and the target file stays as it
    // was.
    if (!vk::write_all(fd.get(), text) || !fd.close_checked()) {
        ::unlink(temporary.c_str());
        return;
    }
    // If the rename fails, the temporary is removed and the previous file remains.
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) ::unlink(temporary.c_str());
}

// Writes a fresh payload holding one entry for kind, so each call replaces whatever file was
// written before.
void WriteXARNMessageForError(int kind) {
    QRNXARNMessage record;
    record.SetFromErrorKind(kind);
    cJSON* payload = NewXARNPayload();
    AppendXARNEntry(record, payload);
    WriteAndRelease(payload);
}

// Like WriteXARNMessageForError, but the entries come from a Redfish response body; a non-JSON
// body still produces the parse-failure entry.
void WriteXARNMessagesFromResponse(const std::string& body) {
    cJSON* payload = NewXARNPayload();
    ParseRedfishErrorResponse(payload, body);
    WriteAndRelease(payload);
}
