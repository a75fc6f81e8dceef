// Walking folders through descriptors: a folder below another is opened by its name in the
// descriptor of the one above it, never through a symbolic link, and listed without its "." and
// ".." entries.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// How a walk opens every folder: read-only, a folder and not a link, and not inherited by the
// programs that the run starts.
inline constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` in the folder behind `parent` (AT_FDCWD: the working folder). A link in
// the last component is never followed. Invalid, with errno set, when it cannot be opened.
UniqueFd open_folder_at(int parent, const std::string& name);

// The folder `relative` ("/"-separated; "" or "." for the folder itself) below the folder behind
// `top`, opened one name at a time from `top`, none of them through a link; a ".." in it is
// refused (EXDEV). Invalid, with errno set, when it cannot be opened.
UniqueFd open_folder_below(int top, std::string_view relative);

// The folder at `path` as the caller names it: links on the way, the last one too, are followed.
UniqueFd open_folder_path(const std::string& path);

// The names in the folder behind `folder`, in the order the system lists them, without "." and
// "..". The folder is read from its start through a descriptor of the listing's own, so `folder`
// stays usable. 0, or the errno of the failure (`names` then holds what was read before it).
int list_folder(int folder, std::vector<std::string>& names);

}  // namespace vk
