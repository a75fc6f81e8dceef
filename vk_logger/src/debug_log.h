// The debug log of a run: a file of its own in the support log's folder, under a name that no
// other run can have, in this or another pid namespace (the package's name, a random part,
// "_debug_log.txt"), made with exclusive creation, readable and writable by root alone (its lock
// tells whether its run lives: no user may open it to hold that lock) and locked for as long as
// the run's front end lives. A run never opens a debug log that it did not make; it removes only those whose run has
// ended, which the free lock tells, and only once it holds the instance lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vk_common_utility/files/unique_fd.h"

namespace vk::detail {

inline constexpr std::string_view kDebugLogSuffix = "_debug_log.txt";

struct MadeDebugLog {
    UniqueFd fd;  // opened for reading and appending, locked; invalid (errno set) when none was made
    std::string name;
};

// Makes the debug log of the package `package_name` in the folder open on `folder`; a name at
// which anything stands already is passed over for another.
MadeDebugLog make_debug_log(int folder, const std::string& package_name);

// Whether `name` has the form of the names that make_debug_log() gives.
bool is_debug_log_name(std::string_view name);

// The debug logs of ended runs in the folder open on `folder` (`folder_text` names it in the
// lines logged): each that is root's, named as a debug log, whose lock is free and that is not
// this run's own is removed, and the support log says so.
void remove_ended_runs_debug_logs(int folder, const std::string& folder_text);

// For tests: called by the clean-up with the name of an ended run's debug log once its lock is
// taken, before the log is removed (a test puts something else at the name).
using DebugLogRemovalSeam = std::function<void(const std::string& name)>;
void set_debug_log_removal_seam(DebugLogRemovalSeam seam);

}  // namespace vk::detail
