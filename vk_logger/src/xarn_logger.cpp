/*
 * Keeps the XARN record, a JSON file in the support log folder that lists messages about how each
 * run ended. log_xarn_message builds a run's new messages in one of two ways. When the run failed
 * without an internal code, it takes them from the Redfish library's JSON file in the run's temp
 * folder. Otherwise, or when that file gives nothing, it uses xarn_entry_for_code. It escapes text
 * from outside, logs the messages in two text forms, and then, under a lock, reads the existing
 * record, appends to it, and replaces it through a temporary file and a rename.
 * xarn_payload_from_json and xarn_payload_to_json convert between the record's text and
 * XARNPayload.
 */
#include "vk_logger/xarn_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <set>

#include <cjson/cJSON.h>

#include "record_lock.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/random_name.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Names drawn for the record's new file before the record is left as it is.
constexpr int kTemporaryNameTries = 4;
// Shared by the table's code 1 row and by every code that xarn_entry_for_code does not recognise.
constexpr char kResolutionReviewLogs[] =
    "Review logs for details, retry the operation, or contact support if persistent.";
constexpr char kResolutionInstallDependency[] = "Install the missing dependency and retry the operation.";

// key is the code that is looked up, and message_id is what the record shows; they differ for
// several rows, for example 111, 142, 176 and 177 all report "1".
struct TableRow {
    std::uint32_t key;
    const char* message_id;
    const char* message;
    const char* resolution;
    const char* severity;
};

// Searched in order, and the first row whose key matches wins; codes that is_success_code accepts
// never reach this table.
constexpr TableRow kMessageTable[] = {
    {1, "1", "An unexpected error occurred during the operation.", kResolutionReviewLogs, "Critical"},
    {3, "3", "Required soft dependency is missing or not installed.", kResolutionInstallDependency, "Info"},
    {4, "4", "Required Hard dependency is missing or not installed.", kResolutionInstallDependency, "Critical"},
    {5, "5", "System does not meet the required qualification criteria.",
     "Verify hardware/software prerequisites and update the environment accordingly.", "Critical"},
    {111, "1", "Admin privileges are required to perform this action.",
     "Verify that you have administrator rights and retry the operation.", "Critical"},
    {142, "1", "Invalid input provided to the application.",
     "Review the input parameters and correct any errors before retrying.", "Critical"},
    {173, "173", "Update is not allowed in the system.", "Contact your service provider.", "Critical"},
    {176, "1", "Another instance of the application is already running.", "Close the existing instance and try again.",
     "Info"},
    {177, "1", "Insufficient disk space available.", "Free up disk space and retry the operation.", "Critical"},
    {185, "185", "System is in lockdown mode. Operation not permitted.",
     "Disable lockdown mode or adjust system security settings before retrying.", "Critical"},
};

// For these codes xarn_entry_for_code returns the fixed success entry, and log_xarn_message does
// not consult the Redfish file.
bool is_success_code(std::uint32_t code) {
    // Built once, on the first call.
    static const std::set<std::uint32_t> kSuccess = {0, 2, 6, 14, 15, 16, 18, 19, 20};
    return kSuccess.count(code) != 0;
}

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Returns a quoted, escaped JSON string literal made by cJSON; c_str() cuts the text at its first
// NUL, and any cJSON failure yields "" so the hand-built document stays valid JSON.
std::string json_string(const std::string& text) {
    JsonPtr item(cJSON_CreateString(text.c_str()));
    if (!item) return "\"\"";
    // cJSON allocated the printed text, so cJSON_free must release it.
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(item.get()), &cJSON_free);
    return printed ? std::string(printed.get()) : std::string("\"\"");
}

// A JSON object whose member names are all distinct; a duplicate makes the document invalid.
bool has_duplicate_keys(const cJSON* object) {
    // Each call has its own set, so only siblings are compared: {"a":1,"b":{"a":2}} passes, while
    // {"a":1,"a":2} fails.
    std::set<std::string> seen;
    for (const cJSON* child = object->child; child != nullptr; child = child->next) {
        if (child->string != nullptr && !seen.insert(child->string).second) return true;
        // Array elements have no name and are not counted; the function still recurses into them
        // so that objects nested inside arrays are checked.
        if ((cJSON_IsObject(child) || cJSON_IsArray(child)) && has_duplicate_keys(child)) return true;
    }
    return false;
}

// Returns true when the member is a string, copied into out, or when it is absent and optional,
// leaving out and error untouched; returns false only after setting error.
bool read_string_member(const cJSON* object, const char* key, std::string& out, std::string& error, bool required) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) {
        if (required) error = fmt::format("missing field `{}`", key);
        return !required;
    }
    if (!cJSON_IsString(item)) {
        error = fmt::format("invalid type for `{}`, expected a string", key);
        return false;
    }
    out = item->valuestring;
    return true;
}

// Quotes the text for the log renderings and escapes only the quote, backslash, newline, carriage
// return and tab; other bytes are passed through unchanged.
std::string escaped(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// read_document sets error on its own failures; text that is not valid UTF-8 is rejected with
// EILSEQ.
std::optional<std::string> read_file(const std::string& path, int& error) {
    std::string text;
    if (!read_document(path, text, error)) return std::nullopt;
    if (!is_valid_utf8(text)) {
        error = EILSEQ;
        return std::nullopt;
    }
    return text;
}

// stat follows symbolic links, and any failure, including permission errors, counts as absent.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The record in the support log's folder open on `folder`, as UTF-8 text.
std::optional<std::string> read_record(int folder, int& error) {
    // Opened relative to the folder descriptor rather than through a path.
    const OpenedDocument opened = open_document_at(folder, detail::kXarnRecordName);
    std::string text;
    if (opened.result != BoundedRead::Ok) {
        error = opened.error_number;
        return std::nullopt;
    }
    // Errors other than TooLarge keep the errno that read_descriptor_bounded set; TooLarge becomes
    // EFBIG.
    if (const BoundedRead read = read_descriptor_bounded(opened.fd.get(), text, error); read != BoundedRead::Ok) {
        if (read == BoundedRead::TooLarge) error = EFBIG;
        return std::nullopt;
    }
    if (!is_valid_utf8(text)) {
        error = EILSEQ;
        return std::nullopt;
    }
    return text;
}

// Replaces the record in the folder open on `folder` in one step: a new file beside it, under a
// name that no other run has (in any pid namespace), then a rename.
void write_record_atomically(int folder, const std::string& text) {
    std::string temporary;
    UniqueFd fd;
    // Retries only on a name collision (EEXIST); any other creation failure, or four collisions in
    // a row, returns and leaves the old record as it is.
    for (int tries = 0; tries < kTemporaryNameTries && !fd.valid(); ++tries) {
        temporary = std::string(detail::kXarnRecordName) + ".tmp." + random_name_part();
        fd = create_file_at(folder, temporary, O_WRONLY | O_CLOEXEC, kLogFileMode);
        if (!fd.valid() && errno != EEXIST) return;
    }
    // The temporary file's identity is kept so that remove_while_named removes it only while the
    // name still leads to this file.
    struct stat made {};
    if (!fd.valid() || ::fstat(fd.get(), &made) != 0) return;
    // The fsync puts the new content on disk before the rename makes it the record, so a crash
    // cannot leave a name that points to unwritten data.
    bool ok = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    // Runs even after a failed write so that the descriptor is always closed, and a failed close
    // also counts as failure.
    ok = fd.close_checked() && ok;
    // On any failure only the temporary file is removed, and the previous record remains.
    if (!ok || ::renameat(folder, temporary.c_str(), folder, detail::kXarnRecordName) != 0) {
        (void)remove_while_named(folder, temporary, made);
    }
}

}  // namespace

// UTC time in ISO 8601 form with milliseconds; for example, a tv_usec of 123456 gives a ".123Z"
// ending.
std::string xarn_timestamp_now() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char buffer[32];
    // The 19-character date and time fit in 32 bytes, so n is not 0 here.
    std::size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03}Z", std::string_view(buffer, n), static_cast<int>(now.tv_usec / 1000));
}

// Success codes map to id "0"; table codes map to their row; any other code, such as 999, gives id
// "999", "Unknown return code", Critical. The empty field is filled in later by the caller.
XARNMessageEntry xarn_entry_for_code(std::uint32_t key) {
    if (is_success_code(key)) {
        return {"0", "Operation completed successfully.", "Info", "", "No Action required"};
    }
    for (const TableRow& row : kMessageTable) {
        if (row.key == key) return {row.message_id, row.message, row.severity, "", row.resolution};
    }
    return {std::to_string(key), "Unknown return code", "Critical", "", kResolutionReviewLogs};
}

// Writes the JSON by hand with two-space indentation so that the record has a fixed layout,
// placing commas by index so there is never a trailing one.
std::string xarn_payload_to_json(const XARNPayload& payload) {
    std::string out = "{\n  \"xarnMessage\": ";
    if (payload.xarn_message.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t m = 0; m < payload.xarn_message.size(); ++m) {
            const XARNMessage& message = payload.xarn_message[m];
            out += "    {\n";
            out += "      \"name\": " + json_string(message.name) + ",\n";
            out += "      \"timestamp\": " + json_string(message.timestamp) + ",\n";
            out += "      \"message\": ";
            if (message.message.empty()) {
                out += "[]\n";
            } else {
                out += "[\n";
                for (std::size_t e = 0; e < message.message.size(); ++e) {
                    const XARNMessageEntry& entry = message.message[e];
                    out += "        {\n";
                    out += "          \"messageId\": " + json_string(entry.message_id) + ",\n";
                    out += "          \"message\": " + json_string(entry.message) + ",\n";
                    out += "          \"severity\": " + json_string(entry.severity) + ",\n";
                    // An empty device name is left out; the parser treats deviceName as optional,
                    // so reading the record back restores it as empty.
                    if (!entry.device_name.empty()) {
                        out += "          \"deviceName\": " + json_string(entry.device_name) + ",\n";
                    }
                    out += "          \"resolution\": " + json_string(entry.resolution) + "\n";
                    out += e + 1 < message.message.size() ? "        },\n" : "        }\n";
                }
                out += "      ]\n";
            }
            out += m + 1 < payload.xarn_message.size() ? "    },\n" : "    }\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

// Returns nullopt with a short reason in error; the caller must pass error empty, because the
// non-object entry case relies on that.
std::optional<XARNPayload> xarn_payload_from_json(const std::string& text, std::string& error) {
    JsonPtr root(cJSON_ParseWithLength(text.data(), text.size()));
    if (!root) {
        error = "invalid JSON";
        return std::nullopt;
    }
    if (!cJSON_IsObject(root.get())) {
        error = "invalid type: expected an object";
        return std::nullopt;
    }
    // Checked over the whole tree before any field is read.
    if (has_duplicate_keys(root.get())) {
        error = "duplicate field";
        return std::nullopt;
    }
    const cJSON* messages = cJSON_GetObjectItemCaseSensitive(root.get(), "xarnMessage");
    if (messages == nullptr || !cJSON_IsArray(messages)) {
        error = messages == nullptr ? "missing field `xarnMessage`" : "invalid type for `xarnMessage`";
        return std::nullopt;
    }
    XARNPayload payload;
    // Members other than the ones looked up are ignored, and an empty xarnMessage array gives an
    // empty payload.
    for (const cJSON* m = messages->child; m != nullptr; m = m->next) {
        if (!cJSON_IsObject(m)) {
            error = "invalid type: expected a message object";
            return std::nullopt;
        }
        XARNMessage message;
        if (!read_string_member(m, "name", message.name, error, true) ||
            !read_string_member(m, "timestamp", message.timestamp, error, true)) {
            return std::nullopt;
        }
        const cJSON* entries = cJSON_GetObjectItemCaseSensitive(m, "message");
        if (entries == nullptr || !cJSON_IsArray(entries)) {
            error = entries == nullptr ? "missing field `message`" : "invalid type for `message`";
            return std::nullopt;
        }
        // An empty message array is accepted.
        for (const cJSON* e = entries->child; e != nullptr; e = e->next) {
            XARNMessageEntry entry;
            if (!cJSON_IsObject(e) || !read_string_member(e, "messageId", entry.message_id, error, true) ||
                !read_string_member(e, "message", entry.message, error, true) ||
                !read_string_member(e, "severity", entry.severity, error, true) ||
                !read_string_member(e, "deviceName", entry.device_name, error, false) ||
                !read_string_member(e, "resolution", entry.resolution, error, true)) {
                // A non-object entry stops the chain before any read_string_member call, so error
                // is still empty there and this message applies.
                if (error.empty()) error = "invalid type: expected an entry object";
                return std::nullopt;
            }
            message.message.push_back(std::move(entry));
        }
        payload.xarn_message.push_back(std::move(message));
    }
    return payload;
}

// Lists every field on one line, including an empty device_name, for the debug log.
std::string xarn_payload_single_line(const XARNPayload& payload) {
    std::string out = "XARNPayload { xarn_message: [";
    for (std::size_t m = 0; m < payload.xarn_message.size(); ++m) {
        const XARNMessage& message = payload.xarn_message[m];
        out += m ? ", " : "";
        out += "XARNMessage { name: " + escaped(message.name) + ", timestamp: " + escaped(message.timestamp) +
               ", message: [";
        for (std::size_t e = 0; e < message.message.size(); ++e) {
            const XARNMessageEntry& entry = message.message[e];
            out += e ? ", " : "";
            out += "XARNMessageEntry { message_id: " + escaped(entry.message_id) +
                   ", message: " + escaped(entry.message) + ", severity: " + escaped(entry.severity) +
                   ", device_name: " + escaped(entry.device_name) + ", resolution: " + escaped(entry.resolution) + " }";
        }
        out += "] }";
    }
    return out + "] }";
}

// Four spaces for each nesting level, with a comma after every item; an empty payload gives
// "XARNPayload {\n    xarn_message: [],\n}".
std::string xarn_payload_multi_line(const XARNPayload& payload) {
    auto pad = [](int level) { return std::string(static_cast<std::size_t>(level) * 4, ' '); };
    std::string out = "XARNPayload {\n" + pad(1) + "xarn_message: ";
    if (payload.xarn_message.empty()) return out + "[],\n}";
    out += "[\n";
    for (const XARNMessage& message : payload.xarn_message) {
        out += pad(2) + "XARNMessage {\n";
        out += pad(3) + "name: " + escaped(message.name) + ",\n";
        out += pad(3) + "timestamp: " + escaped(message.timestamp) + ",\n";
        out += pad(3) + "message: ";
        if (message.message.empty()) {
            out += "[],\n";
        } else {
            out += "[\n";
            for (const XARNMessageEntry& entry : message.message) {
                out += pad(4) + "XARNMessageEntry {\n";
                out += pad(5) + "message_id: " + escaped(entry.message_id) + ",\n";
                out += pad(5) + "message: " + escaped(entry.message) + ",\n";
                out += pad(5) + "severity: " + escaped(entry.severity) + ",\n";
                out += pad(5) + "device_name: " + escaped(entry.device_name) + ",\n";
                out += pad(5) + "resolution: " + escaped(entry.resolution) + ",\n";
                out += pad(4) + "},\n";
            }
            out += pad(3) + "],\n";
        }
        out += pad(2) + "},\n";
    }
    return out + pad(1) + "],\n}";
}

// An internal_code of -1 means none; otherwise it takes precedence over run_code when choosing the
// fallback entry.
void log_xarn_message(std::int32_t internal_code, std::uint8_t run_code) {
    VK_LOG(DebugLog, "Log XARN message");
    // The record holds texts from outside (the package file's name, device names, the BMC's
    // messages) as the logs write them: escaped.
    const std::string name = PackageText(get_exe_name()).escaped();
    // When there are several update results, the last device name wins; it stays empty when there
    // is no logger or no results.
    std::string device_name;
    if (logger_exists()) {
        VK_LOG(PackageLog, "File path: {}", PackageText(get_xarn_messages_path()));
        for (const UpdateResultEntry& entry : get_update_results()) {
            VK_LOG(PackageLog, "Device: {}", PackageText(entry.device_name));
            device_name = PackageText(entry.device_name).escaped();
        }
    }
    VK_LOG(DebugLog, "create_xarn_message");

    // The Redfish library's file is taken over only from this run's own extraction folder.
    const std::string temp_dir = get_temp_dir();
    // Joins with exactly one slash: both "/t/run" and "/t/run/" give "/t/run/" followed by the
    // file name. An empty temp dir gives an empty path, so the Redfish file is skipped.
    const std::string redfish_file =
        temp_dir.empty() ? std::string() : temp_dir + (temp_dir.back() == '/' ? "" : "/") + kRedfishXarnFileName;
    bool internal_set = internal_code != -1;
    std::vector<XARNMessage> new_messages;
    // The Redfish file is read only when there is no internal code and run_code is not a success
    // code.
    if (!internal_set && !is_success_code(run_code) && !redfish_file.empty() && file_exists(redfish_file)) {
        VK_LOG(DebugLog, "{} exists", OwnText(kRedfishXarnFileName));
        int error = 0;
        // A read or parse failure leaves new_messages empty, so the run's own entry is used below.
        if (std::optional<std::string> text = read_file(redfish_file, error)) {
            std::string parse_error;
            if (std::optional<XARNPayload> payload = xarn_payload_from_json(*text, parse_error)) {
                for (XARNMessage& message : payload->xarn_message) {
                    // Each message is renamed after this package, while the file's own timestamp
                    // is kept but escaped.
                    message.name = name;
                    message.timestamp = PackageText(message.timestamp).escaped();
                    for (XARNMessageEntry& entry : message.message) {
                        for (std::string* field : {&entry.message_id, &entry.message, &entry.severity,
                                                   &entry.device_name, &entry.resolution}) {
                            *field = PackageText(*field).escaped();
                        }
                    }
                    // A known device name replaces the device name of every entry from the file.
                    if (!device_name.empty()) {
                        for (XARNMessageEntry& entry : message.message) entry.device_name = device_name;
                    }
                    new_messages.push_back(std::move(message));
                }
            } else {
                VK_LOG(DebugLog, "Failed to parse existing JSON payload: {}", PackageText(parse_error));
            }
        }
    }
    // A failed run always leaves a record: without usable Redfish messages the run's own one.
    if (new_messages.empty()) {
        VK_LOG(DebugLog, "{} does not exist", OwnText(kRedfishXarnFileName));
        XARNMessageEntry entry =
            xarn_entry_for_code(internal_set ? static_cast<std::uint32_t>(internal_code) : run_code);
        entry.device_name = device_name;
        new_messages.push_back(XARNMessage{name, xarn_timestamp_now(), {entry}});
    }
    XARNPayload added{new_messages};
    VK_LOG(DebugLog, "{}", PackageText(xarn_payload_single_line(added)));
    VK_LOG(PackageLog, "{}", PackageLines(xarn_payload_multi_line(added)));

    // The logs above are written even when no record is kept; the record itself needs the logger
    // set up.
    if (!logger_exists()) return;
    const std::string path = get_xarn_messages_path();
    const int folder = log_folder(LogFolder::Support);
    if (path.empty() || folder < 0) return;
    // Held through the read, append and replace, so two runs cannot each read the old record and
    // drop each other's messages.
    const UniqueFd lock = detail::lock_record(folder, path);
    XARNPayload all;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW only checks whether the name is present; when it is absent, all starts
    // empty.
    if (::fstatat(folder, detail::kXarnRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        int error = 0;
        if (std::optional<std::string> text = read_record(folder, error)) {
            std::string parse_error;
            // An unreadable or unparsable record is not kept: only the new messages are written in
            // its place.
            if (std::optional<XARNPayload> existing = xarn_payload_from_json(*text, parse_error)) {
                all = std::move(*existing);
            } else {
                VK_LOG(DebugLog, "{} is not present and new file created .", PackageText(path));
            }
        } else {
            VK_LOG(DebugLog, "Failed to read existing JSON payload: {}", SystemError{error});
        }
    }
    // Existing messages come first and new ones follow, both in their original order.
    for (XARNMessage& message : new_messages) all.xarn_message.push_back(std::move(message));
    // A failed write is not reported, and the record stays as it was.
    write_record_atomically(folder, xarn_payload_to_json(all));
}

}  // namespace vk
