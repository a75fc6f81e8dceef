#include "vk_common_utility/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vk_common_utility/package_layout.h"

namespace vk {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_dot_or_dot_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Opening a folder that stands already: links are followed, as the caller's path names them.
constexpr int kNamedFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder `name` in the folder behind `parent`, made now where it is missing. A folder made
// here is held only when its name still leads to it, not through a link, and it is this user's.
UniqueFd open_or_make_folder_at(int parent, const std::string& name, mode_t mode) {
    UniqueFd folder(::openat(parent, name.c_str(), kNamedFolderFlags));
    if (folder.valid() || errno != ENOENT) return folder;
    if (::mkdirat(parent, name.c_str(), mode) != 0) {
        // Made by someone else meanwhile: it stands already.
        return errno == EEXIST ? UniqueFd(::openat(parent, name.c_str(), kNamedFolderFlags)) : UniqueFd();
    }
    folder = open_folder_at(parent, name);
    struct stat st {};
    if (!folder.valid()) {
        const int error = errno;
        errno = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : error;
        return folder;
    }
    if (::fstat(folder.get(), &st) != 0) return UniqueFd();
    if (st.st_uid != ::geteuid()) {
        errno = EEXIST;
        return UniqueFd();
    }
    return folder;
}

}  // namespace

UniqueFd open_folder_at(int parent, const std::string& name) {
    return UniqueFd(::openat(parent, name.c_str(), kFolderOpenFlags));
}

UniqueFd open_folder_below(int top, std::string_view relative) {
    UniqueFd folder(::openat(top, ".", kFolderOpenFlags));
    layout::for_each_component(relative, [&](std::string_view name) {
        if (!folder.valid()) return;
        if (name == "..") {
            folder.reset();
            errno = EXDEV;
            return;
        }
        folder = open_folder_at(folder.get(), std::string(name));
    });
    return folder;
}

UniqueFd open_folder_path(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd open_or_make_folder_path(const std::string& path, mode_t mode) {
    UniqueFd folder(::open(!path.empty() && path[0] == '/' ? "/" : ".", kNamedFolderFlags));
    std::size_t start = 0;
    while (folder.valid() && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (!name.empty()) folder = open_or_make_folder_at(folder.get(), name, mode);
    }
    return folder;
}

int list_folder(int folder, std::vector<std::string>& names) {
    names.clear();
    UniqueFd listing(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!listing.valid()) return errno;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing.get()));
    if (!dir) return errno;
    listing.release();  // the stream owns it now
    // The copy shares the read position with `folder`: start from the first entry.
    ::rewinddir(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno;
        if (!is_dot_or_dot_dot(entry->d_name)) names.emplace_back(entry->d_name);
    }
}

}  // namespace vk
