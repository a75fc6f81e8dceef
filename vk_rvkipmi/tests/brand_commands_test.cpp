// The flat entries' command tables against a BMC scripted through the test seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "scripted_bmc.h"

namespace {

using rvkipmi::test::Answer;
using rvkipmi::test::ScriptedBmc;

// Copies a returned C string and frees it; null becomes "<null>" so every query compares as a
// plain string.
std::string take(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy(text);
    std::free(text);
    return copy;
}

// Data bytes with `value` at index `at`.
std::vector<std::uint8_t> data_with(std::size_t at, std::uint8_t value) {
    // Example: data_with(7, 0x01) gives eight bytes, all zero but the last.
    std::vector<std::uint8_t> data(at + 1, 0);
    data[at] = value;
    return data;
}

TEST(BrandCommands, RequestBytesAndExpectedLengths) {
    // The scripted BMC takes the place of the library's transport while it lives and records every
    // block sent.
    ScriptedBmc bmc;
    // InitIPMILibrary gives 1 on a successful start.
    ASSERT_EQ(InitIPMILibrary(), 1);
    (void)getlockdownstatus();
    (void)GetPMStatus();
    take(GetProductName());
    take(GetDefaultProductName());
    take(GetDefaultSystemID());
    (void)check_is_system_TierF_or_higher();
    (void)send_havrik_reset_cmd();
    // 0x1234 shows up low byte first as 0x34, 0x12 in the last two requests.
    std::uint16_t handle = 0x1234;
    EndSecureUpdate(&handle);
    CloseQuillonSession(&handle);
    struct Expected {
        std::vector<std::uint8_t> request;
        std::uint32_t response_length;
    };
    // One request per call above, in call order, with its exact bytes and the ResponseLength the
    // query asks for.
    const std::vector<Expected> expected = {
        {{0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, 32},
        {{0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}, 32},
        {{0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}, 22},
        {{0x30, 0xA9, 0x13, 0x00, 0x00, 0x00}, 23},
        {{0x06, 0x59, 0x00, 0xC9, 0x00, 0x00}, 5},
        {{0x30, 0xBD}, 9},
        {{0x06, 0x02}, 10},
        {{0x30, 0xA2, 0x23, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}, 32},
        {{0x30, 0xA2, 0x01, 0x34, 0x12, 0x00, 0x00}, 5},
    };
    ASSERT_EQ(bmc.requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const IPMIRequestBlock& block = bmc.requests[i];
        EXPECT_EQ(std::vector<std::uint8_t>(block.Request, block.Request + block.RequestLength), expected[i].request)
            << "request " << i;
        EXPECT_EQ(block.ResponseLength, expected[i].response_length) << "request " << i;
        // No flat entry gives its own timing record, so the session's timing applies.
        EXPECT_EQ(block.TimingSettings, nullptr) << "request " << i;
    }
    ReleaseIPMILibrary();
}

TEST(BrandCommands, LockdownKeepsTheLastUsableAnswer) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    struct Case {
        const char* name;
        Answer answer;
        bool locked;
        std::uint64_t status;
        std::int32_t outcome_status;
        std::uint8_t outcome_code;
    };
    // Cases run in order and share the kept status. Completion codes 0x01, 0x03, 0x05 and 0xC1
    // each replace it, while a transport failure (320) and 0xD5 leave 0xC1 in place; only a
    // nonzero data byte 7 means locked, byte 6 alone does not.
    const Case cases[] = {
        {"locked (data byte 7 set)", {0, 0x00, data_with(7, 0x01)}, true, 0, 0, 0x00},
        {"byte 6 alone is not lockdown", {0, 0x00, {0, 0, 0, 0, 0, 0, 0x01, 0x00}}, false, 0, 0, 0x00},
        {"locked again", {0, 0x00, data_with(7, 0x80)}, true, 0, 0, 0x00},
        {"cc 01", {0, 0x01, {}}, false, 0x01, 0, 0x01},
        {"cc 03", {0, 0x03, {}}, false, 0x03, 0, 0x03},
        {"cc 05", {0, 0x05, {}}, false, 0x05, 0, 0x05},
        {"cc C1", {0, 0xC1, {}}, false, 0xC1, 0, 0xC1},
        {"transport failure keeps C1", {320, 0, {}}, false, 0xC1, 320, 0x00},
        {"cc D5 keeps C1", {0, 0xD5, data_with(7, 1)}, false, 0xC1, 0, 0xD5},
    };
    for (const Case& c : cases) {
        bmc.answer(0x30, 0xD0, c.answer);
        const LockdownStatus status = getlockdownstatus();
        EXPECT_EQ(status.locked, c.locked) << c.name;
        EXPECT_EQ(status.status, c.status) << c.name;
        // The last outcome always tells of the latest command, even when the lockdown status kept
        // an older answer; a transport failure shows code 0.
        const IPMICommandOutcome outcome = getlastcommandoutcome();
        EXPECT_EQ(outcome.request_status, c.outcome_status) << c.name;
        EXPECT_EQ(outcome.completion_code, c.outcome_code) << c.name;
    }
    ReleaseIPMILibrary();
}

TEST(BrandCommands, PmStatusByCompletionCode) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    struct Case {
        Answer answer;
        int pm;
    };
    // Completion code 0x00 gives data byte 2, 0x05 gives 1, 0xD5 gives -1; other codes and a
    // transport failure give 0.
    const Case cases[] = {
        {{0, 0x00, {0x00, 0x00, 0x03}}, 3},
        {{0, 0x00, {0x00, 0x00, 0x00}}, 0},
        {{0, 0x05, {}}, 1},
        {{0, 0xD5, {}}, -1},
        {{0, 0x01, {}}, 0},
        {{0, 0xC1, {}}, 0},
        {{320, 0, {}}, 0},
    };
    for (const Case& c : cases) {
        bmc.answer(0x30, 0xA9, c.answer);
        EXPECT_EQ(GetPMStatus(), c.pm) << "cc " << int(c.answer.completion_code) << " status " << c.answer.status;
    }
    ReleaseIPMILibrary();
}

TEST(BrandCommands, SystemIdIsFourUpperCaseHexDigits) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    struct Case {
        Answer answer;
        const char* text;
    };
    // Data bytes 1 and 2, low byte first, as four upper-case hex digits; byte 0 does not matter,
    // since 0x11 and 0x00 both pass. A nonzero completion code or a transport failure gives null.
    const Case cases[] = {
        {{0, 0x00, {0x11, 0x34, 0x12}}, "1234"},   {{0, 0x00, {0x11, 0x0A, 0x00}}, "000A"},
        {{0, 0x00, {0x00, 0xA1, 0x04}}, "04A1"},   {{0, 0x00, {0x00, 0xff, 0xff}}, "FFFF"},
        {{0, 0x80, {0x00, 0x34, 0x12}}, "<null>"}, {{320, 0, {}}, "<null>"},
    };
    for (const Case& c : cases) {
        bmc.answer(0x06, 0x59, c.answer);
        EXPECT_EQ(take(GetDefaultSystemID()), c.text);
    }
    ReleaseIPMILibrary();
}

TEST(BrandCommands, GenerationTierFAndLater) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    struct Case {
        Answer answer;
        bool tierf;
    };
    // Only the listed values of data byte 5 are checked: 0x60, 0x71 and 0x72 give true, 0x52, 0x63
    // and 0x73 false; a nonzero completion code gives false even with 0x71.
    const Case cases[] = {
        {{0, 0x00, data_with(5, 0x71)}, true},  {{0, 0x00, data_with(5, 0x63)}, false},
        {{0, 0x00, data_with(5, 0x52)}, false}, {{0, 0x00, data_with(5, 0x60)}, true},
        {{0, 0x00, data_with(5, 0x72)}, true},  {{0, 0x00, data_with(5, 0x73)}, false},
        {{0, 0xC1, data_with(5, 0x71)}, false}, {{320, 0, {}}, false},
    };
    for (const Case& c : cases) {
        bmc.answer(0x30, 0xBD, c.answer);
        // The message shows the last data byte, which is byte 5 for the data_with cases.
        EXPECT_EQ(check_is_system_TierF_or_higher(), c.tierf) << int(c.answer.data.empty() ? 0 : c.answer.data.back());
    }
    ReleaseIPMILibrary();
}

TEST(BrandCommands, ResetCountsOnlyWhenTheBmcAccepts) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    struct Case {
        Answer answer;
        bool sent;
    };
    // Only completion code 0x00 counts as sent; 0xC1, 0xD5 and a transport failure do not.
    const Case cases[] = {{{0, 0x00, {}}, true}, {{0, 0xC1, {}}, false}, {{0, 0xD5, {}}, false}, {{320, 0, {}}, false}};
    for (const Case& c : cases) {
        bmc.answer(0x06, 0x02, c.answer);
        EXPECT_EQ(send_havrik_reset_cmd(), c.sent);
        // After a transport failure the outcome's completion code is 0, not the answer's.
        EXPECT_EQ(getlastcommandoutcome().completion_code, c.answer.status == 0 ? c.answer.completion_code : 0);
    }
    ReleaseIPMILibrary();
}

TEST(BrandCommands, ProductNames) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    // Product name: response length - 5 bytes from data byte 2.
    bmc.answer(0x30, 0xA9, {0, 0x00, {0x00, 0x00, 'A', 'c', 'm', 'e'}});
    EXPECT_EQ(take(GetProductName()), "Acme");
    EXPECT_EQ(take(GetDefaultProductName()), "Acme");
    // Default product name: up to the first zero byte.
    bmc.answer(0x30, 0xA9, {0, 0x00, {0x00, 0x00, 'R', '7', 0x00, 'x'}});
    EXPECT_EQ(take(GetDefaultProductName()), "R7");
    bmc.answer(0x30, 0xA9, {0, 0x00, {0x00, 0x00}});
    // Two data bytes give an empty name, not null.
    EXPECT_EQ(take(GetProductName()), "");
    bmc.answer(0x30, 0xA9, {0, 0xC1, {0x00, 0x00, 'A'}});
    EXPECT_EQ(take(GetProductName()), "<null>");
    EXPECT_EQ(take(GetDefaultProductName()), "<null>");
    ReleaseIPMILibrary();
}

// An answer with completion code 0x00 that ends before the bytes a query reads is not read:
// the query gives its "not read" value, never zeros, and the last outcome says why.
TEST(BrandCommands, ShortAnswersAreNotRead) {
    ScriptedBmc bmc;
    ASSERT_EQ(InitIPMILibrary(), 1);
    // A usable locked answer comes first so the short lockdown answer can be shown to keep it.
    bmc.answer(0x30, 0xD0, {0, 0x00, data_with(7, 0x01)});
    ASSERT_TRUE(getlockdownstatus().locked);
    EXPECT_FALSE(getlastcommandoutcome().answer_too_short);

    struct Case {
        const char* name;
        std::uint8_t netfn;
        std::uint8_t cmd;
        std::vector<std::uint8_t> data;  // one byte short of what the query reads
        std::function<std::string()> query;
        std::string value;
    };
    const Case cases[] = {
        {"lockdown keeps the last answer", 0x30, 0xD0, std::vector<std::uint8_t>(7, 0x00),
         [] {
             const LockdownStatus status = getlockdownstatus();
             return std::to_string(status.locked) + " " + std::to_string(status.status);
         },
         "1 0"},
        {"PM status", 0x30, 0xA9, {0x00, 0x00}, [] { return std::to_string(GetPMStatus()); }, "-1"},
        {"product name", 0x30, 0xA9, {0x00}, [] { return take(GetProductName()); }, "<null>"},
        {"default product name", 0x30, 0xA9, {0x00}, [] { return take(GetDefaultProductName()); }, "<null>"},
        {"system id", 0x06, 0x59, {0x11, 0x34}, [] { return take(GetDefaultSystemID()); }, "<null>"},
        {"generation",
         0x30,
         0xBD,
         {0x00, 0x00, 0x00, 0x00, 0x00},
         [] { return std::to_string(check_is_system_TierF_or_higher()); },
         "0"},
    };
    for (const Case& c : cases) {
        bmc.answer(c.netfn, c.cmd, {0, 0x00, c.data});
        EXPECT_EQ(c.query(), c.value) << c.name;
        const IPMICommandOutcome outcome = getlastcommandoutcome();
        EXPECT_TRUE(outcome.answer_too_short) << c.name;
        // Each recorded response length is the data length plus 3; example: the two PM status
        // bytes give 5.
        EXPECT_EQ(outcome.response_length, c.data.size() + 3) << c.name;
    }
    // The kept lockdown answer is process-wide: leave it unlocked for the tests that follow.
    bmc.answer(0x30, 0xD0, {0, 0x00, data_with(7, 0x00)});
    EXPECT_FALSE(getlockdownstatus().locked);
    ReleaseIPMILibrary();
}

TEST(BrandCommands, StartFailureIsReported) {
    ScriptedBmc bmc;
    bmc.start_status(257);
    // Both start statuses, 257 and 1, make the start report 0.
    EXPECT_EQ(InitIPMILibrary(), 0);
    bmc.start_status(1);
    EXPECT_EQ(InitIPMILibrary(), 0);
    // Two starts show that the second call tried the transport again instead of reusing the first
    // failure.
    EXPECT_EQ(bmc.starts, 2);
}

// Without InitIPMILibrary (or after ReleaseIPMILibrary) no command is sent and every query
// gives its neutral value.
TEST(BrandCommands, QueriesWithoutAStartedLibraryAreNeutral) {
    // Release needs no started library and gives 1 each time.
    EXPECT_EQ(ReleaseIPMILibrary(), 1);
    EXPECT_EQ(ReleaseIPMILibrary(), 1);
    EXPECT_EQ(GetPMStatus(), 0);
    // -1 as request status means no command was sent.
    EXPECT_EQ(getlastcommandoutcome().request_status, -1);
    EXPECT_FALSE(getlockdownstatus().locked);
    EXPECT_EQ(take(GetProductName()), "<null>");
    EXPECT_EQ(take(GetDefaultProductName()), "<null>");
    EXPECT_EQ(take(GetDefaultSystemID()), "<null>");
    EXPECT_FALSE(check_is_system_TierF_or_higher());
    EXPECT_FALSE(send_havrik_reset_cmd());
    std::uint16_t handle = 1;
    // Both handle commands give 257 without a started library.
    EXPECT_EQ(EndSecureUpdate(&handle), 257);
    EXPECT_EQ(CloseQuillonSession(&handle), 257);
    EXPECT_EQ(GetBrandInformationPath(), 0);
}

}  // namespace
