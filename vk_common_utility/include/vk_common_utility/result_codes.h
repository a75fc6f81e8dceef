// Run codes, the exit-code map, the exit texts and the process-wide internal code, shared
// by the front end and the action side.
#pragma once

#include <cstdint>
#include <string>

namespace vk {

// Internal result codes with a fixed meaning in the front end.
enum : std::uint8_t {
    kRunSuccess = 0,
    kRunFailure = 1,
    kRunRebootRequired = 2,
    kRunSoftDependencyError = 3,
    kRunHardDependencyError = 4,
    kRunQualificationError = 5,
    kRunRebooting = 6,
    kRunFrameworkRollbackFailed = 12,
    kRunSoftDependencyNotMet = 13,
    kRunNotRoot = 111,
    kRunTempFolderNotCreated = 114,
    VALD_CMD_OPTION = 134,
    kRunInvalidCommandLine = 142,
    kRunUpdatesNotPermitted = 173,
    kRunAlreadyRunning = 176,
    kRunNotEnoughSpace = 177,
    kRunLockdown = 185,
};

inline constexpr std::int32_t kNoInternalCode = -1;

// Maps an internal result code to the package's exit code.
std::uint8_t map_return_code(std::uint8_t code);

// The exit text of an exit code ("Unknown return code" for codes without one).
std::string exit_text(std::uint8_t exit_code);

// INTERNAL_CODE: why the run was refused or stopped early (-1 when none).
std::int32_t get_internal_code();
void set_internal_code(std::int32_t code);

}  // namespace vk
