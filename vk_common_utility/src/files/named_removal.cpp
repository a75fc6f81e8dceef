/*
 * Removes a name only while it still names a given file, known by its device and inode. It returns
 * 0 on success, ENOENT when something else now stands there, or the errno of the call that failed.
 */
#include "vk_common_utility/files/named_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/files/same_file.h"

namespace vk {

int remove_while_named(int folder, const std::string& name, dev_t device, ino_t inode) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!same_file(named, device, inode)) return ENOENT;
    // A folder is removed with AT_REMOVEDIR, so a non-empty one fails with that errno.
    return ::unlinkat(folder, name.c_str(), S_ISDIR(named.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

int remove_while_named(int folder, const std::string& name, const struct stat& made) {
    return remove_while_named(folder, name, made.st_dev, made.st_ino);
}

int remove_while_named(int folder, const std::string& name, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return errno;
    return remove_while_named(folder, name, held);
}

}  // namespace vk
