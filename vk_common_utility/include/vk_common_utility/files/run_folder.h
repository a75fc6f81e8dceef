// The run's own folder as the components reach it: the front end shares the descriptor of the
// folder it unpacked the package into (and holds for the whole run), and every component that
// works in that folder or below it opens it from that descriptor, one name at a time without
// following a link, never by its path again. Whatever is later put at the folder's path, or in
// place of a folder below it, changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// Shares the folder held on `fd` as the run's folder named `path`; the descriptor stays the
// caller's and must stay open until forget_run_folder().
void share_run_folder(int fd, const std::string& path);
void forget_run_folder();

// Opens the folder `path` for the run's own use (read-only, not inherited by programs): the
// run's folder itself, or a folder below it reached one name at a time from the shared
// descriptor, none of them through a link (ELOOP or ENOTDIR), ".." refused (EXDEV). A path
// outside the run's folder, or any path while none is shared, is opened as it is named, a link
// in its last component not followed. Invalid, with errno set, when it cannot be opened.
UniqueFd open_run_folder(const std::string& path);

// Where a file's `path` lies below the run's folder: the folder that holds its last name, opened
// as open_run_folder() opens it (invalid, with errno set, when it cannot be), and that name.
struct RunFolderPlace {
    UniqueFd holder;
    std::string name;
};
// Whether `path` names something below the run's shared folder (`place` then says where); false
// for any other path, or while no folder is shared: such a path is used as it is named. Every
// file of the run that is opened by its path (open_regular_file, open_creating_file) is opened
// from `place` when it lies there.
bool place_in_run_folder(const std::string& path, RunFolderPlace& place);

}  // namespace vk
