// add_execute_permission: gives the owner execute bit to the extraction folder and everything
// below it. Symbolic links are followed only when they resolve inside the folder; a link that
// leads out of it is left alone.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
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

// 0, or the errno of the failure. `st` is the path's own status (a file or folder, not a link).
int add_owner_execute(const std::string& path, const struct stat& st) {
    if (!lacks_owner_execute(st)) return 0;
    if (::chmod(path.c_str(), with_owner_execute(st)) != 0) return errno;
    return 0;
}

bool is_inside(std::string_view path, std::string_view root) {
    return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                            (root.back() == '/' || path[root.size()] == '/'));
}

// Walks the folders through their descriptors: each name is looked at and changed in the folder
// that holds it, so a file costs one status and at most one change, and no path is resolved
// from the top again. The full path is still kept for links, names and messages.
class ExecuteWalk {
public:
    explicit ExecuteWalk(std::string root) : root_(std::move(root)) {}

    // 0, or the errno of the first failure.
    int walk_root() {
        struct stat st {};
        if (::lstat(root_.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (S_ISREG(st.st_mode)) return add_owner_execute(root_, st);
        if (!S_ISDIR(st.st_mode)) return 0;
        return walk_folder(AT_FDCWD, root_, root_);
    }

private:
    // The folder `name` in the folder behind `parent`, known by `path`.
    int walk_folder(int parent, const std::string& name, const std::string& path) {
        UniqueFd folder = open_folder_at(parent, name);
        if (!folder.valid()) return errno == ENOENT ? 0 : errno;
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
        for (const std::string& child : names) {
            if (!path_readable || !is_valid_utf8(child)) return EILSEQ;
            if (int error = walk_child(folder.get(), child, path + "/" + child)) return error;
        }
        return 0;
    }

    int walk_child(int folder, const std::string& name, const std::string& path) {
        if (path.size() >= PATH_MAX) return ENAMETOOLONG;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
        if (S_ISLNK(st.st_mode)) return walk_link(path);
        if (S_ISDIR(st.st_mode)) return walk_folder(folder, name, path);
        if (!S_ISREG(st.st_mode) || !lacks_owner_execute(st)) return 0;
        if (::fchmodat(folder, name.c_str(), with_owner_execute(st), 0) != 0) return errno == ENOENT ? 0 : errno;
        return 0;
    }

    // A link inside the folder changes its target (whose own place in the tree is walked
    // anyway); a dangling link is a missing path; a cycle of links is a failure.
    int walk_link(const std::string& path) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return errno == ENOENT ? 0 : errno;
        if (!is_inside(resolved, root_)) return 0;
        struct stat st {};
        if (::stat(resolved, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
        return add_owner_execute(resolved, st);
    }

    std::string root_;
    FolderTrail trail_;
};

int walk_extraction_folder(const std::string& root) {
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) return errno == ENOENT ? 0 : errno;
    return ExecuteWalk(resolved).walk_root();
}

}  // namespace

bool add_execute_permission(const std::string& root) {
    VK_LOG(DebugLog, "add_execute_permission() - Begin");
    int error = walk_extraction_folder(root);
    if (error != 0) {
        VK_LOG(DebugLog, "add_execute_permission() - Failed to set permissions: {}", errno_text(error));
    } else {
        VK_LOG(DebugLog, "add_execute_permission() - Successfully changed the permission of the extraction folder");
    }
    VK_LOG(DebugLog, "add_execute_permission() - End");
    return error != 0;
}

}  // namespace vk
