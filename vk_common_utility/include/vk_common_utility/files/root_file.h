// Whether a file is one that root alone could have put where it is. The package trusts such a
// file's content (a marker, a switch file, its lock) and writes into such a file (its logs);
// any other file under a trusted name is passed over.
#pragma once

#include <sys/stat.h>

namespace vk {

// Why the file with status `st` (taken without following a link) is not one that root alone
// could have put there, or nullptr when it is: a regular file, owned by root, with this one
// name (another name of a file of root's, made where links are not protected, is not root's
// choice to put it here) and written by its owner alone.
const char* not_root_only_reason(const struct stat& st);

// As not_root_only_reason, for a file whose mere opening gives power over the run (a lock file,
// which anyone who can open it can lock): also "it is readable by group or others".
const char* not_root_private_reason(const struct stat& st);

}  // namespace vk
