// The folder the administrator started the run in. The run holds it from its first step and then
// works in a folder that no user can change ("/", later the run's own extraction folder), so that
// no library ever opens, checks or creates a name of its own in a folder of a user's. The paths
// that the administrator gives relative to the folder they started in (a copy of the package
// log, the folder to extract into) are walked from the held folder, never by going back to it.
#pragma once

#include <string>

namespace vk {

// Holds the working folder as it is now (a path-only descriptor, not inherited by programs) and,
// with `leave`, makes "/" the working folder and drops PWD from the environment (it would still
// name the folder left). 0, or the error number of the step that failed:
// without a held folder the relative paths of the command line cannot be reached, and with
// `leave` the working folder is "/" whatever failed before.
int hold_start_folder(bool leave);

// The held start folder for walking a relative path; AT_FDCWD (the working folder) in a process
// that never held one, and -1 (every walk from it fails with EBADF) when holding it failed.
int start_folder();

// The held start folder's path as it was when it was held, for the logs ("" when it could not be
// read then, or in a process that never held one).
std::string start_folder_path();

// Makes "/" the working folder: where a run goes once its own folder is removed. 0 or errno.
int enter_root_folder();

}  // namespace vk
