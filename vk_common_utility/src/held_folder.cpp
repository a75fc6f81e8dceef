#include "vk_common_utility/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/folder_walk.h"

namespace vk {
namespace {

// The folder that holds `path` and the last name of `path` in it; the name is empty when the
// path has none of its own ("/", ".", "..").
std::pair<std::string, std::string> holder_and_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name == "." || name == ".." || name == "/") name.clear();
    return {std::move(holder), std::move(name)};
}

// Whether the folder open on `folder` has no entries; false with errno set when not.
bool is_empty_folder(int folder) {
    std::vector<std::string> names;
    if (const int error = list_folder(folder, names); error != 0) {
        errno = error;
        return false;
    }
    if (names.empty()) return true;
    errno = ENOTEMPTY;
    return false;
}

// The folder `name` of the folder open on `holder`, not through a link; ELOOP for a link and
// ENOTDIR for anything else that stands there.
UniqueFd open_own_folder(int holder, const std::string& name) {
    UniqueFd folder = open_folder_at(holder, name);
    if (!folder.valid() && errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(holder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    }
    return folder;
}

}  // namespace

HeldFolder HeldFolder::make(const std::string& path, mode_t mode, int& error) {
    return make_at(path, mode, false, error);
}

HeldFolder HeldFolder::make_or_take_empty(const std::string& path, mode_t mode, int& error) {
    return make_at(path, mode, true, error);
}

HeldFolder HeldFolder::make_at(const std::string& path, mode_t mode, bool take_empty, int& error) {
    HeldFolder held;
    held.path_ = path;
    auto [holder_path, name] = holder_and_name(path);
    if (name.empty()) {
        // ".", ".." and "/" name folders that stand already and are never made or removed.
        if (!take_empty) {
            error = EEXIST;
            return HeldFolder();
        }
        held.folder_ = open_folder_path(path);
        error = !held.folder_.valid() ? errno : is_empty_folder(held.folder_.get()) ? 0 : errno;
        return error == 0 ? std::move(held) : HeldFolder();
    }
    held.holder_ = open_or_make_folder_path(holder_path, mode);
    if (!held.holder_.valid()) {
        error = errno;
        return HeldFolder();
    }
    held.name_ = name;
    held.made_ = ::mkdirat(held.holder_.get(), name.c_str(), mode) == 0;
    if (!held.made_ && (errno != EEXIST || !take_empty)) {
        error = errno;
        return HeldFolder();
    }
    held.folder_ = open_own_folder(held.holder_.get(), name);
    // What is held is checked, not what the path showed before: a folder that this run made is
    // root's own (nobody else can give a folder to the run's user), any other must be empty.
    struct stat st {};
    if (!held.folder_.valid() || ::fstat(held.folder_.get(), &st) != 0) {
        error = errno;
        return HeldFolder();
    }
    if (held.made_ && st.st_uid != ::geteuid()) {
        error = EEXIST;
        return HeldFolder();
    }
    if (!is_empty_folder(held.folder_.get())) {
        error = errno;
        return HeldFolder();
    }
    error = 0;
    return held;
}

HeldFolder HeldFolder::take(const std::string& path, int& error) {
    HeldFolder held;
    held.path_ = path;
    held.folder_ = open_folder_path(path);
    error = held.folder_.valid() ? 0 : errno;
    return error == 0 ? std::move(held) : HeldFolder();
}

bool HeldFolder::still_named() const {
    struct stat held {};
    struct stat named {};
    if (!valid() || ::fstat(folder_.get(), &held) != 0) return false;
    if (!holder_.valid()) return true;
    return ::fstatat(holder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

TreeRemoval HeldFolder::empty() const {
    TreeRemoval result;
    std::vector<std::string> names;
    if (const int error = list_folder(folder_.get(), names); error != 0) {
        result.error = error;
        result.failed_entry = path_;
        return result;
    }
    for (const std::string& name : names) {
        TreeRemoval removal = remove_folder_tree_at(folder_.get(), name, path_ + "/" + name);
        for (std::string& mount : removal.mount_points) result.mount_points.push_back(std::move(mount));
        for (std::string& folder : removal.unknown_mounts) result.unknown_mounts.push_back(std::move(folder));
        if (result.error == 0 && removal.error != 0) {
            result.error = removal.error;
            result.failed_entry = std::move(removal.failed_entry);
        }
    }
    return result;
}

TreeRemoval HeldFolder::remove() {
    TreeRemoval result;
    if (valid() && made_ && holder_.valid()) {
        result = remove_held_folder_tree(holder_.get(), name_, folder_.get(), path_);
    }
    *this = HeldFolder();
    return result;
}

}  // namespace vk
