/*
 * Keeps one process-wide descriptor and path for the run folder, set by share_run_folder and
 * cleared by forget_run_folder, each change under the same mutex the readers take. Paths lying
 * below the shared path are then opened relative to the held descriptor, not by their full text.
 * place_in_run_folder splits a path into its holding folder, opened that way, and its last name,
 * and returns false when there is no shared folder or the path lies elsewhere; open_run_folder
 * then opens the path directly instead.
 */
#include "vk_common_utility/files/run_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/path_names.h"

namespace vk {
namespace {

struct SharedFolder {
    std::mutex mutex;
    int fd = -1;
    std::string path;
};

SharedFolder& shared() {
    static SharedFolder folder;
    return folder;
}

// The part of `path` below `top` ("" for `top` itself); false when `path` does not lie there.
bool below(std::string_view path, std::string_view top, std::string_view& rest) {
    top = without_trailing_slashes(top);
    if (top.empty() || path.substr(0, top.size()) != top) return false;
    rest = path.substr(top.size());
    // The prefix must end at a name boundary: with top "/run/a", "/run/a/b" gives rest "/b" and is
    // accepted, but "/run/ab" gives rest "b" and is refused.
    return rest.empty() || rest.front() == '/' || top == "/";
}

}  // namespace

void share_run_folder(int fd, const std::string& path) {
    SharedFolder& folder = shared();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    folder.fd = fd;
    folder.path = path;
}

void forget_run_folder() { share_run_folder(-1, std::string()); }

bool place_in_run_folder(const std::string& path, RunFolderPlace& place) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    const std::string last = path.substr(slash + 1);
    if (is_dot_or_dot_dot(last)) return false;
    // A path such as "/x" has its slash at 0, so its holder becomes "/" rather than an empty text.
    const std::string folder_path = slash == 0 ? std::string("/") : path.substr(0, slash);
    SharedFolder& folder = shared();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    std::string_view rest;
    if (folder.fd < 0 || !below(folder_path, folder.path, rest)) return false;
    place.holder = open_folder_below(folder.fd, rest);
    place.name = last;
    return true;
}

UniqueFd open_run_folder(const std::string& path) {
    SharedFolder& folder = shared();
    const std::lock_guard<std::mutex> lock(folder.mutex);
    std::string_view rest;
    if (folder.fd >= 0 && below(path, folder.path, rest)) return open_folder_below(folder.fd, rest);
    return UniqueFd(::open(path.c_str(), kFolderOpenFlags));
}

}  // namespace vk
