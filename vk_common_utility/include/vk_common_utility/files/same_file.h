// Whether two looks at the file system saw one file: the same device and the same inode. Every
// check that a name still leads to what the run opened asks this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vk {

// Whether `st` is the status of the file that `device` and `inode` name.
inline bool same_file(const struct stat& st, dev_t device, ino_t inode) {
    return st.st_dev == device && st.st_ino == inode;
}

// Whether `a` and `b` are statuses of one file.
inline bool same_file(const struct stat& a, const struct stat& b) { return same_file(a, b.st_dev, b.st_ino); }

}  // namespace vk
