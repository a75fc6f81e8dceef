// Who besides its owner can change a file or folder that the run holds, answered from its status
// (fstat of the descriptor held): its owner and mode bits are what no other user can change
// once it is held. Every check of "can others write it", "can others rename in it" and "is it
// root's alone" asks here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vk {

// Group or others may write it: for a folder, users besides its owner may make, remove and rename
// names in it (the sticky bit limits which).
bool others_can_write(const struct stat& st);
// Users besides its owner may rename or remove what stands in the folder `folder`, whoever's it
// is: written by group or others, and not sticky.
bool others_can_rename_in(const struct stat& folder);
// Root's: its owner is root.
bool owned_by_root(const struct stat& st);
// `user`'s, and written by `user` alone: what stands in such a folder, `user` alone decided.
bool users_alone(const struct stat& st, uid_t user);
// Root's, and written by root alone: what stands in such a folder, root alone decided.
bool roots_alone(const struct stat& st);
// The folder is root's and no user but root can rename or remove a thing of root's in it (root
// alone writes it, or it is sticky, as /tmp is).
bool only_root_renames_roots_things_in(const struct stat& folder);
// "root", or "user N": how a refusal names an owner.
std::string owner_text(uid_t uid);

}  // namespace vk
