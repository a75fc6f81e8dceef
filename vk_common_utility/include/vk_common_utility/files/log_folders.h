// The run's own log folders: /var/log/orvane/updatepackage (the instance lock files), its log/
// (the package log) and log/support/ (the support and debug logs, the XARN record and its lock).
//
// Start-up reaches them once, before the logger starts, and the process holds them until it ends
// (reach_log_folders, hold_log_folders):
// - /var/log/orvane/updatepackage is reached through folders of root's alone, each missing one
//   made with mode 0755 (less the umask); a link on the way is followed only where root alone
//   decided it;
// - log/ is made in it, or the folder that stands there taken, never through a link; then
//   log/support/ in log/;
// - each of the three must be root's and written by root alone. A folder or link of a user's on
//   the way or at the place, or a folder that others can write, refuses the run ("Security risk;
//   directory cannot be used: ..."); a file, or a link to a file or a folder, at the place of
//   log/ or log/support/ is said on the console. The logs of a folder that is not held are not
//   written ("Failed to create Support Directory", "Failed to create Debug Support Directory").
// Every file in them is opened from these descriptors by its name alone, never by its path, so
// that nothing put on the way later leads a log or a lock elsewhere. A process that is not root
// reaches the folders as any path and takes them whoever's they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vk_common_utility/files/folder_modes.h"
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

// One folder of the run's own, made or taken once and held from then on.
struct SecureDirectory {
    UniqueFd folder;  // valid when the folder can be used
    // Why it cannot be, naming the path; and whether a user other than root may have decided
    // what stands on the way or at the place (a folder or link of a user's, a folder that others
    // can write): the run must not go on then.
    std::string reason;
    bool user_decided = false;
};

// The folder that holds the last name of `path`, reached through folders of root's alone
// (resolve_root_holder_making(), which makes the missing ones with the mode choice's mode; links
// on the way followed where root alone decided them), and held; `name` is that last name (empty
// when `path` has none, "/" say: the folder is then that one). A process that is not root
// reaches it as any path (resolve_holder_making()).
SecureDirectory reach_secure_holder(const std::string& path, std::uint8_t mode_index, std::string& name);
// Makes the folder `name` in the held folder `parent`, shown as `path`, with the mode choice's
// mode, or takes the folder that stands there, never through a link, and holds it: it must be
// root's and written by root alone. A regular file, a symbolic link to a folder, and what a user
// decided are refused with a console line; what cannot be made is not said.
SecureDirectory create_secure_directory_at(int parent, const std::string& name, const std::string& path,
                                           std::uint8_t mode_index);
// `folder`, the folder at `path`, when it is root's and written by root alone (for a process that
// is root); else refused with a console line as a user's doing.
SecureDirectory keep_if_roots_alone(UniqueFd folder, const std::string& path);

}  // namespace vk
