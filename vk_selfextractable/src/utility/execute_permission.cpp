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
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/tree_walk.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr mode_t kOwnerExecute = 0100;

// The mode `st` gives with the owner execute bit added; nothing to do when it has it.
bool lacks_owner_execute(const struct stat& st) { return (st.st_mode & kOwnerExecute) == 0; }
mode_t with_owner_execute(const struct stat& st) { return (st.st_mode & 07777) | kOwnerExecute; }

// Whether someone other than the run may rename or replace entries of the folder `st` describes
// (a folder given to --extract that a user owns).
bool others_can_change(const struct stat& st) { return !users_alone(st, ::geteuid()); }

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

// The owner execute bit for the folder `name` of a folder, through a descriptor of its own.
int add_owner_execute_to_folder(int folder, const std::string& name) {
    UniqueFd inner = open_folder_at(folder, name);
    struct stat st {};
    if (!inner.valid()) return errno == ENOENT ? 0 : errno;
    if (::fstat(inner.get(), &st) != 0) return errno;
    if (!lacks_owner_execute(st)) return 0;
    return ::fchmod(inner.get(), with_owner_execute(st)) == 0 ? 0 : errno;
}

// Walks the folders through their descriptors: each name is looked at and changed in the folder
// that holds it, so a file costs one status and at most one change, and no path is resolved
// at all. The path is kept for names and messages only.
class ExecuteWalk : public TreeVisitor {
public:
    ExecuteWalk(std::string root, bool root_shared) : root_(std::move(root)), root_shared_(root_shared) {}

    // Names are bytes: the walk reaches each by its folder's descriptor, whatever they encode.
    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter, UniqueFd&) override {
        if (root_.size() + 1 + at.path.size() + 1 + name.size() >= PATH_MAX) return ENAMETOOLONG;
        if (kind == EntryKind::Folder) {
            enter = true;
            return add_owner_execute_to_folder(at.folder, name);
        }
        if (kind != EntryKind::File) return 0;
        struct stat st {};
        if (::fstatat(at.folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISREG(st.st_mode) || !lacks_owner_execute(st)) return 0;
        if (shared(at)) return add_owner_execute_opened(at.folder, name);
        // Only the run changes this folder: nothing can stand in the file's place meanwhile.
        if (::fchmodat(at.folder, name.c_str(), with_owner_execute(st), 0) != 0) return errno == ENOENT ? 0 : errno;
        return 0;
    }

    // A folder met again below itself (a bind mount) is not walked twice.
    int looped(const WalkFolder& at, const std::string& name) override {
        VK_LOG(DebugLog, "add_execute_permission() - Skipped {}: it leads to a folder already on the path",
               PackageText(root_ + "/" + at.path_of(name)));
        return 0;
    }

private:
    // Looked at once per folder.
    bool shared(const WalkFolder& at) {
        if (at.depth == 0) return root_shared_;
        if (!known_ || known_path_ != at.path) {
            struct stat st {};
            known_shared_ = ::fstat(at.folder, &st) != 0 || others_can_change(st);
            known_path_ = at.path;
            known_ = true;
        }
        return known_shared_;
    }

    std::string root_;
    bool root_shared_;
    bool known_ = false;
    std::string known_path_;
    bool known_shared_ = false;
};

// 0, or the errno of the first failure; `failed_at` then says where below the folder.
int walk_root(int top, const std::string& root, std::string& failed_at) {
    struct stat st {};
    if (::fstat(top, &st) != 0) return errno;
    if (lacks_owner_execute(st) && ::fchmod(top, with_owner_execute(st)) != 0) return errno;
    ExecuteWalk walk(root, others_can_change(st));
    const WalkFailure failure = walk_tree(top, -1, walk);
    failed_at = failure.at;
    return failure.error;
}

}  // namespace

bool add_execute_permission(int folder, const std::string& root, ConsoleText* reason) {
    VK_LOG(DebugLog, "add_execute_permission() - Begin");
    std::string failed_at;
    const int error = walk_root(folder, root, failed_at);
    if (error != 0) {
        VK_LOG(DebugLog, "add_execute_permission() - Failed to set permissions: {}", SystemError{error});
        const std::string where = failed_at.empty() ? root : root + "/" + failed_at;
        VK_LOG(DebugLog, "add_execute_permission() - It failed at {}", PackageText(where));
        if (reason != nullptr) *reason = console_format("{}: {}", PackageText(where), SystemError{error});
    } else {
        VK_LOG(DebugLog, "add_execute_permission() - Successfully changed the permission of the extraction folder");
    }
    VK_LOG(DebugLog, "add_execute_permission() - End");
    return error != 0;
}

}  // namespace vk
