// XARN records: the kind table, the parse of Redfish answers, and the file against golden copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "RedfishLib/redfish_xarn.h"

#ifndef REDFISH_GOLDEN_DIR
#define REDFISH_GOLDEN_DIR "."
#endif

namespace {

// The pinned clock fixes the timestamps in written records, so they can match the golden copies.
std::int64_t g_now = 0;
std::int64_t PinnedClock() { return g_now; }

// A missing file reads as an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class XarnFile : public ::testing::Test {
protected:
    // Each process gets its own folder and works inside it, where Written() looks for the record.
    // The clock is pinned before any record is written.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("redfish_xarn_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        g_now = 1714564800007;  // 2024-05-01T12:00:00.007Z
        SetXARNClock(&PinnedClock);
    }
    // The working directory is restored before the folder is removed, so later tests neither see
    // the pinned time nor run in a deleted directory.
    void TearDown() override {
        SetXARNClock(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }
    std::string Written() { return ReadFile(folder_ / XARN_MESSAGE_FILE); }
    static std::string Golden(const char* name) { return ReadFile(std::filesystem::path(REDFISH_GOLDEN_DIR) / name); }

    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

// Two writes leave only the second record, and no ".tmp" file stays behind.
TEST_F(XarnFile, ErrorKindFileMatchesGoldenAndReplacesTheLastOne) {
    WriteXARNMessageForError(EMPTY_RESPONSE);
    WriteXARNMessageForError(USBNET_ERROR);
    EXPECT_EQ(Written(), Golden("xarn_usbnet_error.json"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "redfish_xarn_message.json.tmp"));
}

// The record is replaced whole, never rewritten in place: a reader that opened the last one
// still reads all of it.
TEST_F(XarnFile, ReplacementLeavesAnOpenReaderTheWholeLastRecord) {
    WriteXARNMessageForError(EMPTY_RESPONSE);
    const std::string first = Written();
    ASSERT_FALSE(first.empty());
    // The reader is opened before the second write, so it holds the first record's file.
    std::ifstream reader(folder_ / XARN_MESSAGE_FILE, std::ios::binary);
    WriteXARNMessageForError(USBNET_ERROR);
    std::ostringstream seen;
    seen << reader.rdbuf();
    EXPECT_EQ(seen.str(), first);
    EXPECT_EQ(Written(), Golden("xarn_usbnet_error.json"));
}

// Each body's record replaces the previous one, so each comparison sees only that body's output.
// The rows are an error object with extended info, a task answer, a bare array with member names
// in either case, and a body that is not JSON.
TEST_F(XarnFile, RedfishErrorBodiesMatchGolden) {
    struct Case {
        const char* body;
        const char* golden;
    } cases[] = {
        {R"({"error":{"message":"General error","@Message.ExtendedInfo":[{"MessageId":"Base.1.8.Busy","Message":"",
            "Resolution":""},{"MessageId":"ignored"}]}})",
         "xarn_extended_info.json"},
        {R"({"Name":"Task 7","TaskStatus":"Warning","Messages":[{"MessageId":"Task.1.0.Warn","Message":"Slow"}]})",
         "xarn_task.json"},
        {R"([{"MessageId":"A1","Message":"one","Severity":"Warning"},{"messageid":"A2","message":"two"}])",
         "xarn_array.json"},
        {"<html>busy</html>", "xarn_not_json.json"},
    };
    for (const Case& c : cases) {
        WriteXARNMessagesFromResponse(c.body);
        EXPECT_EQ(Written(), Golden(c.golden)) << c.golden;
    }
}

// Kinds 1 and 17 both give the generic critical record, while kind 0 is informational with id 0.
TEST(XarnRecord, KindTable) {
    struct Case {
        int kind;
        int id;
        const char* severity;
        const char* message;
    } cases[] = {{0, 0, "Info", "Unknown error."},
                 {1, 1, "Critical", "Unknown error."},
                 {17, 1, "Critical", "Unknown error."},
                 {2, 1, "Critical", "Unable  to enable USB NIC interface."},
                 {16, 1, "Critical", "Unable to initialize IPMI feature because the feature is not available."}};
    for (const Case& c : cases) {
        QRNXARNMessage record;
        record.SetFromErrorKind(c.kind);
        EXPECT_EQ(record.messageId, c.id) << c.kind;
        EXPECT_EQ(record.severity, c.severity) << c.kind;
        EXPECT_EQ(record.message, c.message) << c.kind;
    }
}

// Each case re-pins the clock; the pin is cleared before the null-argument checks.
TEST(XarnRecord, TimestampMillisecondsHaveThreeDigits) {
    const std::pair<std::int64_t, const char*> cases[] = {{1714564800007, "2024-05-01T12:00:00.007Z"},
                                                          {1714564800042, "2024-05-01T12:00:00.042Z"},
                                                          {1714564800999, "2024-05-01T12:00:00.999Z"}};
    for (const auto& [now, text] : cases) {
        g_now = now;
        SetXARNClock(&PinnedClock);
        EXPECT_EQ(GetXARNTimestamp(), text);
    }
    SetXARNClock(nullptr);
    AppendXARNEntry(QRNXARNMessage{}, nullptr);  // a null payload is left alone
    EXPECT_EQ(ParseRedfishErrorResponse(nullptr, "{}"), nullptr);
}

}  // namespace
