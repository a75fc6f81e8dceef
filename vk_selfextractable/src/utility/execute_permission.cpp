// add_execute_permission: gives the owner execute bit to the extraction folder and everything
// below it. Symbolic links are followed only when they resolve inside the folder; a link that
// leads out of it is left alone.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "utility/utility.h"
#include "vk_common_utility/folder_trail.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerExecute = 0100;

// 0, or the errno of the failure. `st` is the path's own status (a file or folder, not a link).
int add_owner_execute(const std::string& path, const struct stat& st) {
    if ((st.st_mode & kOwnerExecute) != 0) return 0;
    if (::chmod(path.c_str(), (st.st_mode & 07777) | kOwnerExecute) != 0) return errno;
    return 0;
}

bool is_inside(std::string_view path, std::string_view root) {
    return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                            (root.back() == '/' || path[root.size()] == '/'));
}

class ExecuteWalk {
public:
    explicit ExecuteWalk(std::string root) : root_(std::move(root)) {}

    // 0, or the errno of the first failure.
    int walk(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (S_ISLNK(st.st_mode)) return walk_link(path);
        if (S_ISREG(st.st_mode)) return add_owner_execute(path, st);
        if (!S_ISDIR(st.st_mode)) return 0;
        // A folder met again below itself (a bind mount) is not walked twice.
        if (trail_.on_path(st)) {
            VK_LOG(DebugLog, "add_execute_permission() - Skipped {}: it leads to a folder already on the path",
                   PackageText(path));
            return 0;
        }
        FolderTrail::Step step(trail_, st);
        if (int error = add_owner_execute(path, st)) return error;
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string child = it->path().string();
            if (!is_valid_utf8(child)) return EILSEQ;
            if (int error = walk(child)) return error;
        }
        return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
    }

private:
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
    return ExecuteWalk(resolved).walk(resolved);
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
