/*
 * Tests the XARN logger's code-to-message lookup, its JSON writer and reader, its two debug text
 * forms and its timestamp format. The writer's output is compared byte for byte. The reader is
 * checked by round trip, by tolerance of unknown members and by whole-document rejection of
 * malformed input. Each test builds its payloads inline, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <regex>

#include "vk_logger/xarn_logger.h"

namespace vk {
namespace {

// One expected lookup result: the numeric code and the id, message and severity that the code
// should map to.
struct EntryCase {
    std::uint32_t key;
    const char* id;
    const char* message;
    const char* severity;
};

TEST(XarnRecord, MessageTable) {
    // The id need not equal the key. Code 19 reports id "0", and codes 111, 142, 176 and 177 all
    // report id "1" with different messages. Unlisted codes such as 12 and 21 keep their own
    // number as id, with "Unknown return code" and Critical.
    const EntryCase cases[] = {
        {0, "0", "Operation completed successfully.", "Info"},
        {19, "0", "Operation completed successfully.", "Info"},
        {1, "1", "An unexpected error occurred during the operation.", "Critical"},
        {3, "3", "Required soft dependency is missing or not installed.", "Info"},
        {4, "4", "Required Hard dependency is missing or not installed.", "Critical"},
        {5, "5", "System does not meet the required qualification criteria.", "Critical"},
        {111, "1", "Admin privileges are required to perform this action.", "Critical"},
        {142, "1", "Invalid input provided to the application.", "Critical"},
        {173, "173", "Update is not allowed in the system.", "Critical"},
        {176, "1", "Another instance of the application is already running.", "Info"},
        {177, "1", "Insufficient disk space available.", "Critical"},
        {185, "185", "System is in lockdown mode. Operation not permitted.", "Critical"},
        {12, "12", "Unknown return code", "Critical"},
        {21, "21", "Unknown return code", "Critical"},
    };
    for (const EntryCase& c : cases) {
        XARNMessageEntry entry = xarn_entry_for_code(c.key);
        EXPECT_EQ(entry.message_id, c.id) << c.key;
        EXPECT_EQ(entry.message, c.message) << c.key;
        EXPECT_EQ(entry.severity, c.severity) << c.key;
        // A looked-up entry has no device name, yet always carries some resolution text.
        EXPECT_TRUE(entry.device_name.empty());
        EXPECT_FALSE(entry.resolution.empty());
    }
    EXPECT_EQ(xarn_entry_for_code(0).resolution, "No Action required");
}

TEST(XarnRecord, JsonLayoutIsTwoBlankIndentedWithOptionalDeviceName) {
    // The first entry's device name is empty, so its JSON object has no "deviceName" member. Its
    // embedded quotes must come out as \" while é passes through unescaped.
    XARNPayload payload{{XARNMessage{"FW.BIN",
                                     "2026-01-02T03:04:05.678Z",
                                     {XARNMessageEntry{"0", "Done \"ok\" é", "Info", "", "None"},
                                      XARNMessageEntry{"1", "x", "Critical", "NIC 1", "y"}}}}};
    EXPECT_EQ(xarn_payload_to_json(payload),
              "{\n"
              "  \"xarnMessage\": [\n"
              "    {\n"
              "      \"name\": \"FW.BIN\",\n"
              "      \"timestamp\": \"2026-01-02T03:04:05.678Z\",\n"
              "      \"message\": [\n"
              "        {\n"
              "          \"messageId\": \"0\",\n"
              "          \"message\": \"Done \\\"ok\\\" é\",\n"
              "          \"severity\": \"Info\",\n"
              "          \"resolution\": \"None\"\n"
              "        },\n"
              "        {\n"
              "          \"messageId\": \"1\",\n"
              "          \"message\": \"x\",\n"
              "          \"severity\": \"Critical\",\n"
              "          \"deviceName\": \"NIC 1\",\n"
              "          \"resolution\": \"y\"\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
    // An empty payload still writes the xarnMessage member, as an empty array closed on the same
    // line.
    EXPECT_EQ(xarn_payload_to_json(XARNPayload{}), "{\n  \"xarnMessage\": []\n}");
}

TEST(XarnRecord, ReadingRoundTripsAndIgnoresUnknownMembers) {
    XARNPayload payload{{XARNMessage{"A", "t", {XARNMessageEntry{"5", "m", "Critical", "", "r"}}}}};
    std::string error;
    // The output of the writer is fed straight back to the reader, so writer and reader must agree
    // on the layout.
    auto read = xarn_payload_from_json(xarn_payload_to_json(payload), error);
    ASSERT_TRUE(read) << error;
    // The comparison is made on serialized text, so any lost or altered field shows up as a text
    // difference.
    EXPECT_EQ(xarn_payload_to_json(*read), xarn_payload_to_json(payload));

    // Unknown members at the top, message and entry levels ("x", "extra", "other") must be skipped
    // without error.
    auto extra = xarn_payload_from_json(
        R"({"xarnMessage":[{"name":"n","timestamp":"t","extra":1,"message":[{"messageId":"1","message":"m","severity":"Info","resolution":"r","other":true}]}],"x":2})",
        error);
    ASSERT_TRUE(extra) << error;
    // An entry with no deviceName member reads back as an empty string.
    EXPECT_EQ(extra->xarn_message.at(0).message.at(0).device_name, "");
}

TEST(XarnRecord, InvalidDocumentsAreRejectedWhole) {
    // Each document must fail and set an error. The cases are: not an object, no xarnMessage,
    // xarnMessage not an array, timestamp missing, resolution missing, timestamp not a string, and
    // duplicate keys at the top or inside a message.
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"({"other":[]})",
        R"({"xarnMessage":{}})",
        R"({"xarnMessage":[{"name":"n","message":[]}]})",
        R"({"xarnMessage":[{"name":"n","timestamp":"t","message":[{"messageId":"1","message":"m","severity":"s"}]}]})",
        R"({"xarnMessage":[{"name":"n","timestamp":5,"message":[]}]})",
        R"({"xarnMessage":[],"xarnMessage":[]})",
        R"({"xarnMessage":[{"name":"n","name":"m","timestamp":"t","message":[]}]})",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(xarn_payload_from_json(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(XarnRecord, DiagnosticForms) {
    XARNPayload payload{{XARNMessage{"P", "T", {XARNMessageEntry{"0", "a\"b", "Info", "", "r"}}}}};
    // The single-line form prints every field, the empty device_name included, and escapes quotes
    // as in JSON.
    EXPECT_EQ(xarn_payload_single_line(payload),
              "XARNPayload { xarn_message: [XARNMessage { name: \"P\", timestamp: \"T\", message: "
              "[XARNMessageEntry { message_id: \"0\", message: \"a\\\"b\", severity: \"Info\", device_name: \"\", "
              "resolution: \"r\" }] }] }");
    EXPECT_EQ(xarn_payload_multi_line(XARNPayload{}), "XARNPayload {\n    xarn_message: [],\n}");
    std::string multi = xarn_payload_multi_line(payload);
    // The multi-line form indents four spaces per level. XARNMessage sits at 8 spaces and entry
    // fields at 20, five levels deep.
    EXPECT_NE(multi.find("\n        XARNMessage {\n            name: \"P\",\n"), std::string::npos) << multi;
    EXPECT_NE(multi.find("\n                    message_id: \"0\",\n"), std::string::npos) << multi;
}

TEST(XarnRecord, TimestampIsUtcWithMilliseconds) {
    // regex_match must cover the whole string: UTC "Z" suffix and exactly three millisecond
    // digits.
    EXPECT_TRUE(std::regex_match(xarn_timestamp_now(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
}

}  // namespace
}  // namespace vk
