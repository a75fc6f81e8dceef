/*
 * Translates a process's return code into the exit code the package reports and gives the console
 * text of an exit code. It also holds one internal code for the whole process, which starts at
 * kNoInternalCode.
 */
#include "vk_common_utility/process/result_codes.h"

#include <array>
#include <atomic>
#include <optional>
#include <utility>

namespace vk {
namespace {

constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 31> kReturnCodeMap = {{
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 0},   {8, 9},    {9, 1},    {11, 1},
    {12, 12}, {13, 3},  {14, 14}, {15, 15}, {16, 16}, {88, 18}, {89, 19}, {90, 20}, {106, 11}, {111, 11}, {114, 1},
    {115, 1}, {116, 1}, {118, 1}, {119, 1}, {142, 1}, {173, 5}, {176, 1}, {185, 5}, {255, 1},
}};

// Indexed by exit code; the gaps hold the unknown text.
constexpr std::array<const char*, 21> kExitTexts = {
    "Exit Code = 0 (Success)",
    "Exit Code = 1 (Failure)",
    "Exit Code = 2 (Reboot required)",
    "Exit Code = 3 (Soft dependency error)",
    "Exit Code = 4 (Hard dependency error)",
    "Exit Code = 5 (Qualification error)",
    "Exit Code = 6 (Rebooting System)",
    "Unknown return code",
    "Unknown return code",
    "Exit Code = 9 (Update not supported)",
    "Unknown return code",
    "Exit Code = 11 (You do not have administrator privileges. This package can only run by the administrator or "
    "equivalent users)",
    "Exit Code = 12",
    "Unknown return code",
    "Exit Code = 14 (Update is successful. Reboot is required. Soft Dependencies are not met)",
    "Exit Code = 15 (Update is successful. Container power cycle is required for update to be applied.)",
    "Exit Code = 16 (Update is successful. Container power cycle is required for update to be applied.Soft "
    "Dependencies are not met)",
    "Unknown return code",
    "Exit Code = 18 (Update is successful. Virtual ac requested)",
    "Exit Code = 19 (Update is successful. Virtual ac required)",
    "Exit Code = 20 (Update is successful. PostInstall failed)",
};

// Atomic, so any thread can set or read it without a lock.
std::atomic<std::int32_t> g_internal_code{kNoInternalCode};

}  // namespace

// A listed code maps to its pair, except that a nonzero code mapped to 0 gives 1, so 7 becomes 1.
// A code not listed comes back unchanged, so 200 stays 200.
std::uint8_t map_return_code(std::uint8_t code) {
    for (const auto& [key, value] : kReturnCodeMap) {
        if (key == code) {
            return (value == 0 && code != 0) ? 1 : value;
        }
    }
    return code;
}

// Codes from 21 up get the unknown text.
std::string exit_text(std::uint8_t exit_code) {
    return exit_code < kExitTexts.size() ? kExitTexts[exit_code] : "Unknown return code";
}

std::int32_t get_internal_code() { return g_internal_code.load(); }
void set_internal_code(std::int32_t code) { g_internal_code.store(code); }

}  // namespace vk
