// The run's XARN message record in "XARN_messages.json" of the support folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk {

struct XARNMessageEntry {
    std::string message_id;
    std::string message;
    std::string severity;
    std::string device_name;  // may be empty
    std::string resolution;
};

struct XARNMessage {
    std::string name;
    std::string timestamp;
    std::vector<XARNMessageEntry> message;
};

struct XARNPayload {
    std::vector<XARNMessage> xarn_message;
};

inline constexpr char kRedfishXarnFileName[] = "redfish_xarn_message.json";

// Records the run: the message of `internal_code` when it is set (not -1), else of the run
// code; after a failed run without an internal code the Redfish library's messages from this
// run's extraction folder are taken over when that file holds any.
void log_xarn_message(std::int32_t internal_code, std::uint8_t run_code);

// The run's own message entry for a key (internal code or run code).
XARNMessageEntry xarn_entry_for_code(std::uint32_t key);

// JSON text of a payload: two-blank indentation, one member or element per line.
std::string xarn_payload_to_json(const XARNPayload& payload);
// Reads a payload; nullopt with the parser's error when the text is not a valid payload.
std::optional<XARNPayload> xarn_payload_from_json(const std::string& text, std::string& error);

// Diagnostic forms of a payload for the logs.
std::string xarn_payload_single_line(const XARNPayload& payload);
std::string xarn_payload_multi_line(const XARNPayload& payload);

// UTC time as "%Y-%m-%dT%H:%M:%S.mmmZ".
std::string xarn_timestamp_now();

}  // namespace vk
