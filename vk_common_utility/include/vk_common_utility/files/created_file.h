// Files of the run (the logs, the XARN record, the instance lock), created with their own mode
// whatever the caller's umask: open() cuts the mode it is given by the umask (000 would leave a
// log writable by everyone), so a file that is created here gets its mode set on its descriptor.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// The package and support logs and the XARN record: readable by everyone, written by root alone.
inline constexpr mode_t kLogFileMode = 0644;
// The documents that the run writes into its extraction folder for its plug-ins and itself.
inline constexpr mode_t kDocumentFileMode = 0644;
// A file whose lock or owner tells a run anything (the lock files, the debug logs, the run's
// deadline): root's alone, since whoever can open a file can hold its lock.
inline constexpr mode_t kPrivateFileMode = 0600;

// Opens `path` with `flags` (O_CREAT is implied); a file that this call creates has exactly
// `mode`, an existing one keeps its own. With O_EXCL in `flags` only a new file is opened. Only
// a regular file is opened, never through a symbolic link in its last name and without ever
// blocking on what stands there (open_regular_file). Invalid, with errno set, on failure (ELOOP
// for a link, EINVAL for a FIFO, device, folder or socket).
UniqueFd open_creating(const std::string& path, int flags, mode_t mode);
// The same, telling what stands at the path when it is not a regular file (`kind`).
OpenedDocument open_creating_file(const std::string& path, int flags, mode_t mode);
// The same for the file `name` (one name, or a path below it) in the folder open on `folder`.
UniqueFd open_creating_at(int folder, const std::string& name, int flags, mode_t mode);
OpenedDocument open_creating_file_at(int folder, const std::string& name, int flags, mode_t mode);
// Creates the new file `name` in the folder open on `folder` with exactly `mode`, never through a
// link (O_CREAT, O_EXCL and O_NOFOLLOW are implied). Invalid, with errno set, on failure (EEXIST
// when something stands there).
UniqueFd create_file_at(int folder, const std::string& name, int flags, mode_t mode);

// Why open_creating_file gave no file, with the path written escaped: "<path> is not written: it
// is a FIFO, not a regular file", or "<path>: <the system's error text>". Empty when it gave one.
std::string write_refusal_text(std::string_view path, const OpenedDocument& opened);

// Writes `text` as the whole content of the regular file at `path`, created with `mode` or
// emptied, opened as open_creating opens it. Empty when written; else why not, as
// write_refusal_text says it (or the system's error text of the write).
std::string write_regular_file(const std::string& path, std::string_view text, mode_t mode);

}  // namespace vk
