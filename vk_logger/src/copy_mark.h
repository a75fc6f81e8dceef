// The mark that a run sets on a copy of the package log that it made: an extended attribute of
// the trusted namespace, set and read on the copy's descriptor. No user can set it, nor read it
// (only a process with CAP_SYS_ADMIN can), and a hard link shares it with the file it names, so
// a file carries it only when a run made that file as a copy. It lets a later run take that
// copy again in a folder that others can write, where who put a file there cannot be told.
#pragma once

namespace vk::detail {

// Marks the copy open on `fd`; false, with errno set, when the mark cannot be set (a file
// system without extended attributes, a process without CAP_SYS_ADMIN).
bool mark_as_copy(int fd);

// Whether the file open on `fd` carries the mark.
bool marked_as_copy(int fd);

}  // namespace vk::detail
