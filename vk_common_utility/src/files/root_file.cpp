/*
 * Checks a file's stat result against the rules for a root-only file and returns a text naming the
 * first rule broken, or null when all hold; the private check also refuses any read right for
 * group or others.
 */
#include "vk_common_utility/files/root_file.h"

#include "vk_common_utility/files/folder_rights.h"

namespace vk {

const char* not_root_only_reason(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_nlink > 1) return "it has more than one link";
    if (st.st_nlink == 0) return "it was removed";
    if (!owned_by_root(st)) return "it is not owned by root";
    if (others_can_write(st)) return "it is writable by group or others";
    return nullptr;
}

const char* not_root_private_reason(const struct stat& st) {
    // The root-only rules come first, so a file breaking both sets is reported by its root-only
    // reason.
    if (const char* reason = not_root_only_reason(st)) return reason;
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return "it is readable by group or others";
    return nullptr;
}

}  // namespace vk
