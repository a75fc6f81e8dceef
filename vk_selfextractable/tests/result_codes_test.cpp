/*
 * Tests the table that maps an 8-bit return code to the code a run reports, the text shown for
 * each exit code, and the process-wide internal code that a run can record.
 */
#include <gtest/gtest.h>

#include "vk_common_utility/process/result_codes.h"

namespace vk {
namespace {

TEST(ResultCodes, MapReturnCodeTable) {
    // Some codes pass through (0, 2, 6, 134, 177), some fold into 1 (7, 9, 114, 255), and the rest
    // move to another value, for example 8 to 9, 13 to 3, 106 and 111 to 11, 173 and 185 to 5.
    const std::pair<int, int> cases[] = {
        {0, 0},   {1, 1},   {2, 2},   {6, 6},   {7, 1},     {8, 9},   {9, 1},   {10, 10},   {11, 1},
        {12, 12}, {13, 3},  {14, 14}, {17, 17}, {88, 18},   {89, 19}, {90, 20}, {106, 11},  {111, 11},
        {114, 1}, {142, 1}, {173, 5}, {176, 1}, {177, 177}, {185, 5}, {255, 1}, {134, 134},
    };
    for (auto [code, expected] : cases) {
        EXPECT_EQ(map_return_code(static_cast<std::uint8_t>(code)), expected) << code;
    }
}

TEST(ResultCodes, ExitTexts) {
    EXPECT_EQ(exit_text(0), "Exit Code = 0 (Success)");
    EXPECT_EQ(exit_text(2), "Exit Code = 2 (Reboot required)");
    // Codes without an entry, such as 7, 21 and 177, give "Unknown return code", while 12 gets its
    // number but no text in parentheses.
    EXPECT_EQ(exit_text(7), "Unknown return code");
    EXPECT_EQ(exit_text(12), "Exit Code = 12");
    EXPECT_EQ(exit_text(16),
              "Exit Code = 16 (Update is successful. Container power cycle is required for update to be "
              "applied.Soft Dependencies are not met)");
    EXPECT_EQ(exit_text(20), "Exit Code = 20 (Update is successful. PostInstall failed)");
    EXPECT_EQ(exit_text(21), "Unknown return code");
    EXPECT_EQ(exit_text(177), "Unknown return code");
}

// The code is reset at the end so that later tests in the same process find it unset again.
TEST(ResultCodes, InternalCodeStartsUnsetAndLaterWriterWins) {
    EXPECT_EQ(get_internal_code(), kNoInternalCode);
    set_internal_code(142);
    set_internal_code(111);
    EXPECT_EQ(get_internal_code(), 111);
    set_internal_code(kNoInternalCode);
}

}  // namespace
}  // namespace vk
