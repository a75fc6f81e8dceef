#include "vk_common_utility/files/rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#ifndef SYS_renameat2
#if defined(__x86_64__)
#define SYS_renameat2 316
#elif defined(__aarch64__)
#define SYS_renameat2 276
#endif
#endif

namespace vk {
namespace {

constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE

}  // namespace

int rename_without_replacing(int from, const std::string& name, int to, bool folder) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, from, name.c_str(), to, name.c_str(), kRenameNoReplace) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL) return errno;
#endif
    // A kernel or file system without the flag: a file or link is linked to its new place,
    // which fails where that is taken; a folder is renamed after the place is found free (what
    // is put there meanwhile is replaced only when it is an empty folder).
    if (!folder) {
        if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0) return errno;
        return ::unlinkat(from, name.c_str(), 0) == 0 ? 0 : errno;
    }
    struct stat st {};
    if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(from, name.c_str(), to, name.c_str()) == 0 ? 0 : errno;
}

}  // namespace vk
