#include "vk_common_utility/files/rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/text/text.h"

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
    // A kernel or file system without the flag. A file or link is linked to its new place, which
    // fails where that is taken, and its old name goes while it still leads to what was linked.
    if (!folder) {
        struct stat moving {};
        if (::fstatat(from, name.c_str(), &moving, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0) return errno;
        return remove_while_named(from, name, moving);
    }
    // A folder's rename replaces an empty folder that stands at its new place. It is renamed only
    // into a folder that no user but the run's own can write, where nothing can be put at the
    // name between the look and the rename; anywhere else it is refused.
    struct stat place {};
    if (::fstat(to, &place) != 0) return errno;
    if (!users_alone(place, ::geteuid())) return kRenameWouldReplace;
    struct stat st {};
    if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(from, name.c_str(), to, name.c_str()) == 0 ? 0 : errno;
}

std::string rename_failure_text(int error) {
    if (error == kRenameWouldReplace) {
        return "the file system cannot rename a folder without replacing a folder that another user may put at its "
               "name meanwhile";
    }
    return errno_text(error);
}

}  // namespace vk
