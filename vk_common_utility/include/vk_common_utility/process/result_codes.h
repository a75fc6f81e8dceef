// Run codes, the exit-code map, the exit texts and the process-wide internal code, shared
// by the front end and the action side.
#pragma once

#include <cstdint>
#include <string>

namespace vk {

// Internal result codes with a fixed meaning in the front end.
inline constexpr std::uint8_t kRunSuccess = 0;
inline constexpr std::uint8_t kRunFailure = 1;
inline constexpr std::uint8_t kRunRebootRequired = 2;
inline constexpr std::uint8_t kRunSoftDependencyError = 3;
inline constexpr std::uint8_t kRunHardDependencyError = 4;
inline constexpr std::uint8_t kRunQualificationError = 5;
inline constexpr std::uint8_t kRunRebooting = 6;
inline constexpr std::uint8_t kRunFrameworkRollbackFailed = 12;
inline constexpr std::uint8_t kRunSoftDependencyNotMet = 13;
inline constexpr std::uint8_t kRunSoftDependencyRebootRequired = 14;
inline constexpr std::uint8_t kRunNotRoot = 111;
inline constexpr std::uint8_t kRunTempFolderNotCreated = 114;
inline constexpr std::uint8_t VALD_CMD_OPTION = 134;
inline constexpr std::uint8_t kRunInvalidCommandLine = 142;
inline constexpr std::uint8_t kRunUpdatesNotPermitted = 173;
inline constexpr std::uint8_t kRunAlreadyRunning = 176;
inline constexpr std::uint8_t kRunNotEnoughSpace = 177;
inline constexpr std::uint8_t kRunLockdown = 185;

inline constexpr std::int32_t kNoInternalCode = -1;

// Maps an internal result code to the package's exit code.
std::uint8_t map_return_code(std::uint8_t code);

// The exit text of an exit code ("Unknown return code" for codes without one).
std::string exit_text(std::uint8_t exit_code);

// INTERNAL_CODE: why the run was refused or stopped early (-1 when none).
std::int32_t get_internal_code();
void set_internal_code(std::int32_t code);

}  // namespace vk
