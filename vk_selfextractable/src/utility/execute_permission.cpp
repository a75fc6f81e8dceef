// add_execute_permission: gives the owner execute bit to the extraction folder and everything
// below it, through the folder's held descriptor and the descriptors of the folders below it.
// Symbolic links are never followed: what a link inside the folder leads to has its own place
// in the walk, and what it leads to outside is not the folder's.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "utility/utility.h"
#include "vk_common_utility/folder_trail.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr mode_t kOwnerExecute = 0100;

// The mode `st` gives with the owner execute bit added; nothing to do when it has it.
bool lacks_owner_execute(const struct stat& st) { return (st.st_mode & kOwnerExecute) == 0; }
mode_t with_owner_execute(const struct stat& st) { return (st.st_mode & 07777) | kOwnerExecute; }

// Whether someone other than the run may rename or replace entries of the folder `st` describes
// (a folder given to --extract that a user owns).
bool others_can_change(const struct stat& st) { return st.st_uid != ::geteuid() || (st.st_mode & 022) != 0; }

// The owner execute bit for the file `name` of a folder that others can change: the file is
// opened, never through a link, and changed through its descriptor, so that a link put in its
// place after it was looked at is not followed.
int add_owner_execute_opened(int folder, const std::string& name) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file.valid()) return errno == ENOENT || errno == ELOOP ? 0 : errno;
    if (::fstat(file.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || !lacks_owner_execute(st)) return 0;
    return ::fchmod(file.get(), with_owner_execute(st)) == 0 ? 0 : errno;
}

// Walks the folders through their descriptors: each name is looked at and changed in the folder
// that holds it, so a file costs one status and at most one change, and no path is resolved
// at all. The path is kept for names and messages only.
class ExecuteWalk {
public:
    explicit ExecuteWalk(std::string root) : root_(std::move(root)) {}

    // 0, or the errno of the first failure.
    int walk_root(int top) {
        UniqueFd folder(::fcntl(top, F_DUPFD_CLOEXEC, 0));
        if (!folder.valid()) return errno;
        return walk_folder(std::move(folder), root_);
    }

private:
    // The folder `name` in the folder behind `parent`, known by `path`.
    int walk_child_folder(int parent, const std::string& name, const std::string& path) {
        UniqueFd folder = open_folder_at(parent, name);
        if (!folder.valid()) return errno == ENOENT ? 0 : errno;
        return walk_folder(std::move(folder), path);
    }

    int walk_folder(UniqueFd folder, const std::string& path) {
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0) return errno;
        // A folder met again below itself (a bind mount) is not walked twice.
        if (trail_.on_path(st)) {
            VK_LOG(DebugLog, "add_execute_permission() - Skipped {}: it leads to a folder already on the path",
                   PackageText(path));
            return 0;
        }
        FolderTrail::Step step(trail_, st);
        if (lacks_owner_execute(st) && ::fchmod(folder.get(), with_owner_execute(st)) != 0) return errno;
        std::vector<std::string> names;
        if (int error = list_folder(folder.get(), names)) return error;
        const bool path_readable = is_valid_utf8(path);
        const bool shared = others_can_change(st);
        for (const std::string& child : names) {
            if (!path_readable || !is_valid_utf8(child)) return EILSEQ;
            if (int error = walk_child(folder.get(), shared, child, path + "/" + child)) return error;
        }
        return 0;
    }

    int walk_child(int folder, bool shared, const std::string& name, const std::string& path) {
        if (path.size() >= PATH_MAX) return ENAMETOOLONG;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
        if (S_ISDIR(st.st_mode)) return walk_child_folder(folder, name, path);
        if (!S_ISREG(st.st_mode) || !lacks_owner_execute(st)) return 0;
        if (shared) return add_owner_execute_opened(folder, name);
        // Only the run changes this folder: nothing can stand in the file's place meanwhile.
        if (::fchmodat(folder, name.c_str(), with_owner_execute(st), 0) != 0) return errno == ENOENT ? 0 : errno;
        return 0;
    }

    std::string root_;
    FolderTrail trail_;
};

}  // namespace

bool add_execute_permission(int folder, const std::string& root) {
    VK_LOG(DebugLog, "add_execute_permission() - Begin");
    const int error = ExecuteWalk(root).walk_root(folder);
    if (error != 0) {
        VK_LOG(DebugLog, "add_execute_permission() - Failed to set permissions: {}", SystemError{error});
    } else {
        VK_LOG(DebugLog, "add_execute_permission() - Successfully changed the permission of the extraction folder");
    }
    VK_LOG(DebugLog, "add_execute_permission() - End");
    return error != 0;
}

}  // namespace vk
