// The folders that extracted entries are written into. Entries of one folder mostly follow each
// other: the folder is walked from the extraction folder once, its descriptor is held, and each
// file, folder and link is created in it by its last name only. The walk opens one component at a time, never
// through a symbolic link, never up with "..", and never onto another file system; a missing
// folder is made on the way.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "vk_common_utility/files/unique_fd.h"

namespace vk::detail {

class EntryFolders {
public:
    // `root`: the extraction folder, opened by the caller.
    explicit EntryFolders(UniqueFd root);

    // false with errno set when the extraction folder could not be opened or read.
    bool valid() const { return root_.valid(); }

    // The descriptor of the folder that holds the entry `name` (a "/"-separated path below the
    // extraction folder), walked again only when it is another folder than the last one's; its
    // last component goes to `base`. -1 with errno set when the name is not a path below the
    // folder (EACCES), or a folder on the way is a link, a file (ENOTDIR, ELOOP) or on another
    // file system (EXDEV), or cannot be made.
    int folder_of(const std::string& name, std::string& base);

    // The descriptor of the folder entry `name` itself, every folder of its path made where it
    // is missing; held for the entries that follow it. -1 with errno set as for folder_of.
    int folder_at(const std::string& name);

private:
    // The folder at `path` below the extraction folder, walked again only when it is another
    // folder than the last one's.
    int hold(std::string_view path);
    void forget();
    // Walks from the extraction folder to `path` into held_ (left invalid for the folder itself).
    bool walk(std::string_view path);
    // Whether `folder` is on the extraction folder's file system (EXDEV when not).
    bool on_the_folders_file_system(int folder) const;

    UniqueFd root_;
    dev_t device_ = 0;
    // The folder walked last, by its path as the entry named it; held_ is invalid for the
    // extraction folder itself.
    bool holding_ = false;
    std::string held_path_;
    UniqueFd held_;
};

}  // namespace vk::detail
