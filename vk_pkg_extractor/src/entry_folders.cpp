#include "entry_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/path_names.h"

namespace vk::detail {
namespace {

// Folders made on the way get what the caller's file-creation mask leaves of this mode.
constexpr mode_t kMadeFolderMode = 0777;

bool is_empty_or_dot(std::string_view component) { return component.empty() || component == "."; }

}  // namespace

EntryFolders::EntryFolders(UniqueFd root) : root_(std::move(root)) {
    struct stat st {};
    if (root_.valid() && ::fstat(root_.get(), &st) != 0) root_.reset();
    device_ = st.st_dev;
}

void EntryFolders::forget() {
    held_.reset();
    held_path_.clear();
    holding_ = false;
}

int EntryFolders::folder_of(const std::string& name, std::string& base) {
    const std::size_t slash = name.find_last_of('/');
    const std::string_view path =
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!valid() || (!name.empty() && name.front() == '/') || base.empty() || is_dot_or_dot_dot(base)) {
        errno = EACCES;
        return -1;
    }
    return hold(path);
}

int EntryFolders::folder_at(const std::string& name) {
    if (!valid() || (!name.empty() && name.front() == '/')) {
        errno = EACCES;
        return -1;
    }
    // "d/" and the "d" that holds "d/f" are one folder.
    const std::size_t end = name.find_last_not_of('/');
    return hold(std::string_view(name).substr(0, end == std::string::npos ? 0 : end + 1));
}

int EntryFolders::hold(std::string_view path) {
    if (!holding_ || held_path_ != path) {
        forget();
        if (!walk(path)) return -1;
        held_path_ = path;
        holding_ = true;
    }
    return held_.valid() ? held_.get() : root_.get();
}

bool EntryFolders::walk(std::string_view path) {
    while (!path.empty()) {
        const std::size_t next = path.find('/');
        const std::string component(path.substr(0, next));
        path = next == std::string_view::npos ? std::string_view() : path.substr(next + 1);
        if (is_empty_or_dot(component)) continue;
        if (component == "..") {
            errno = EACCES;
            return false;
        }
        const int parent = held_.valid() ? held_.get() : root_.get();
        UniqueFd inner = open_folder_at(parent, component);
        if (!inner.valid() && errno == ENOENT &&
            (::mkdirat(parent, component.c_str(), kMadeFolderMode) == 0 || errno == EEXIST)) {
            inner = open_folder_at(parent, component);
        }
        if (!inner.valid() || !on_the_folders_file_system(inner.get())) {
            held_.reset();
            return false;
        }
        held_ = std::move(inner);
    }
    return true;
}

bool EntryFolders::on_the_folders_file_system(int folder) const {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return false;
    if (st.st_dev == device_) return true;
    errno = EXDEV;
    return false;
}

}  // namespace vk::detail
