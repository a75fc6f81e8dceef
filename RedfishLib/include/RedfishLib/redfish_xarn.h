// Event and error message records of the Redfish library, written to
// "redfish_xarn_message.json" in the working folder; the front end takes the file over.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

extern const char XARN_MESSAGE_FILE[];  // "redfish_xarn_message.json"

// Error kinds the library records.
enum XARNErrorKind : int {
    USBNIC_ENABLE_ERROR = 2,
    HAVRIK_NOT_READY = 3,
    EMPTY_RESPONSE = 5,
    USBNET_ERROR = 8,
    BMC_TYPE_RETRIEVAL_FAILURE = 13,
    ROLLBACK_FAILED = 14,
};

class QRNXARNMessage {
public:
    std::int32_t messageId = 0;
    std::string message;
    std::string deviceName;
    std::string resolution;
    std::string severity = "Info";

    void SetFromErrorKind(int kind);
};

// Writers: each replaces the file with one payload.
void WriteXARNMessageForError(int kind);
void WriteXARNMessagesFromResponse(const std::string& body);

// Building blocks (the caller owns and deletes payloads).
cJSON* NewXARNPayload();
void AppendXARNEntry(const QRNXARNMessage& record, cJSON* payload);
cJSON* ParseRedfishErrorResponse(cJSON* payload, const std::string& body);
cJSON* ParseXARNEntry(const cJSON* value);
void WriteXARNMessageFile(cJSON* payload, const std::string& fileName);
std::string GetXARNTimestamp();

// Tests only: replaces the clock (milliseconds since the epoch); nullptr restores it.
using XARNClock = std::int64_t (*)();
void SetXARNClock(XARNClock clock);
