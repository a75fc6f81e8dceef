#include "vk_common_utility/files/folder_walk.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vk_common_utility/files/path_names.h"

namespace vk {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_dot_or_dot_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

UniqueFd open_folder_at(int parent, const std::string& name) {
    return UniqueFd(::openat(parent, name.c_str(), kFolderOpenFlags));
}

UniqueFd open_folder_below(int top, std::string_view relative) {
    UniqueFd folder(::openat(top, ".", kFolderOpenFlags));
    for_each_component(relative, [&](std::string_view name) {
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
