// Files of the run (the logs, the XARN record, the instance lock), created with their own mode
// whatever the caller's umask: open() cuts the mode it is given by the umask (000 would leave a
// log writable by everyone), so a file that is created here gets its mode set on its descriptor.
#pragma once

#include <sys/types.h>

#include <string>

#include "vk_common_utility/unique_fd.h"

namespace vk {

// The logs, the record and the instance lock: readable by everyone, written by root alone.
inline constexpr mode_t kLogFileMode = 0644;
// The record's lock file: root's alone.
inline constexpr mode_t kPrivateFileMode = 0600;

// Opens `path` with `flags` (O_CREAT is implied); a file that this call creates has exactly
// `mode`, an existing one keeps its own. With O_EXCL in `flags` only a new file is opened.
// Invalid, with errno set, on failure.
UniqueFd open_creating(const std::string& path, int flags, mode_t mode);

}  // namespace vk
