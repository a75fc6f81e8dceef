// Removing a thing of the run's by its name: only while that name still leads to it. Between the
// moment the run made (or opened) it and its removal, another may have put something else at the
// name, which must stay. Every removal of a file or folder that the run made or holds, by a name
// in a folder, goes through here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vk {

// Removes the name `name` (one name, not followed) of the folder open on `folder` while it leads
// to the file or folder of `device` and `inode`: 0 when removed; ENOENT when the name leads
// elsewhere or nowhere (nothing is removed); else the errno of the look or of the removal (a
// folder is removed only when empty).
int remove_while_named(int folder, const std::string& name, dev_t device, ino_t inode);
// The same for the thing whose status is `made`.
int remove_while_named(int folder, const std::string& name, const struct stat& made);
// The same for the thing open on `fd`.
int remove_while_named(int folder, const std::string& name, int fd);

}  // namespace vk
