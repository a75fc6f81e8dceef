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

// One name of a folder's listing, with its kind when the listing tells it.
struct FolderEntry {
    std::string name;
    unsigned char type = 0;  // DT_*, DT_UNKNOWN when the listing does not tell
};

// Appends the entries of the folder behind `folder` to `entries`, in the order the system lists
// them, without "." and "..". The folder is read from its start; its descriptor stays usable for
// the calls that name an entry in it. 0, or the errno of the failure (EIO for a record that does
// not lie whole within what the system gave); `entries` then holds what was read before it.
int list_folder_entries(int folder, std::vector<FolderEntry>& entries);

// The names alone, as list_folder_entries() lists them (`names` is emptied first).
int list_folder(int folder, std::vector<std::string>& names);

}  // namespace vk
