#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the non-folder entries of the folder behind `folder` and names the first sub-folder
// in `sub_folder` (left empty when there is none). 0, or errno.
int empty_folder_until_sub_folder(int folder, std::string& sub_folder) {
    sub_folder.clear();
    const int listing = ::dup(folder);
    if (listing < 0) return errno;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    if (!dir) {
        const int error = errno;
        ::close(listing);
        return error;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_type != DT_DIR && ::unlinkat(folder, entry->d_name, 0) == 0) continue;
        if (entry->d_type != DT_DIR && errno != EISDIR && errno != EPERM) return errno;
        sub_folder = entry->d_name;
        return 0;
    }
}

}  // namespace

int remove_folder_tree(const std::string& path) {
    UniqueFd folder(::open(path.c_str(), kFolderOpenFlags));
    if (!folder.valid()) return errno == ENOTDIR || errno == ELOOP ? (::unlink(path.c_str()) == 0 ? 0 : errno) : errno;
    // Names of the folders entered below `path`; only one descriptor is open at a time.
    std::vector<std::string> entered;
    std::string sub_folder;
    for (;;) {
        if (int error = empty_folder_until_sub_folder(folder.get(), sub_folder)) return error;
        if (!sub_folder.empty()) {
            UniqueFd child(::openat(folder.get(), sub_folder.c_str(), kFolderOpenFlags));
            if (!child.valid()) return errno;
            entered.push_back(sub_folder);
            folder = std::move(child);
            continue;
        }
        if (entered.empty()) break;
        UniqueFd parent(::openat(folder.get(), "..", kFolderOpenFlags));
        if (!parent.valid()) return errno;
        folder = std::move(parent);
        if (::unlinkat(folder.get(), entered.back().c_str(), AT_REMOVEDIR) != 0) return errno;
        entered.pop_back();
    }
    folder.reset();
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace vk
