// The run's own log folders: /var/log/orvane/updatepackage (the instance lock files), its log/
// (the package log) and log/support/ (the support and debug logs, the XARN record and its lock).
// Start-up reaches them once, as create_secure_directory() makes or takes them, through folders
// of root's alone, and the process holds them until it ends: every file in them is opened from
// these descriptors by its name alone, never by its path, so that nothing put on the way later
// leads a log or a lock elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

inline constexpr std::string_view kUpdatePackageDir = "/var/log/orvane/updatepackage";
inline constexpr std::string_view kLogRoot = "/var/log/orvane/updatepackage/log/";
inline constexpr std::string_view kSupportDir = "/var/log/orvane/updatepackage/log/support/";

enum class LogFolder : std::uint8_t { UpdatePackage, Log, Support };

struct LogFolders {
    UniqueFd update_package;
    UniqueFd log;
    UniqueFd support;
    // Why the update package folder is not held (the lock files cannot be had then).
    std::string update_package_reason;
    // Why the run must not go on: a user other than root may have decided what stands on the way
    // to one of the folders, or at its place ("" when nothing such was found).
    std::string refusal;
};

// The start-up step: reaches the folders below `update_package` ("log", "log/support"), saying on
// the console what cannot be used, and "Failed to create Support Directory" or "Failed to create
// Debug Support Directory" when the package log's or the support log's folder cannot be had.
LogFolders reach_log_folders(const std::string& update_package = std::string(kUpdatePackageDir));

// Holds `folders` as the run's log folders for the rest of the process.
void hold_log_folders(LogFolders folders);

// The held folder (-1 when it is not held; the logs in it are then not written).
int log_folder(LogFolder which);
// Why the update package folder is not held, and why the run must not go on ("" for none).
std::string update_package_folder_reason();
std::string log_folders_refusal();

}  // namespace vk
