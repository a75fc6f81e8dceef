// Removing a folder with everything in it, without ever leaving it: the one tree walk goes down
// through the descriptors of the folders above, never by a path, comes back up only into the
// folders it left (tree_walk.h), follows no link and enters no other file system.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vk {

// What remove_folder_tree left. The folder is gone only when removed() holds.
struct TreeRemoval {
    int error = 0;             // errno of the first failure other than a mount point
    std::string failed_entry;  // path of the entry that failure concerns
    // Folders of the tree where another file system (or another part of this one) is mounted:
    // not entered, they stay with everything in them, and so do the folders above them. The top
    // itself is one when it lies elsewhere than the folder that holds it.
    std::vector<std::string> mount_points;
    // Folders of the tree of which the system does not tell whether they are mount points (no
    // mount ids from the kernel): kept like mount points.
    std::vector<std::string> unknown_mounts;

    bool removed() const { return error == 0 && mount_points.empty() && unknown_mounts.empty(); }
};

// The log text of a removal that left something: each mount point kept, each folder kept because
// the system does not tell whether it is one, and the first failure
// with the system's error text. The names stand as they are (bytes, from packages and from the
// command line): the line that shows the text escapes it once, as PackageText.
std::string removal_failure_text(const TreeRemoval& removal);

// Called each time the removal enters a folder below the top (open, not listed yet), with its
// path relative to the top: a fixed point of the walk where a test can change the tree.
using FolderEntered = std::function<void(const std::string& relative_path)>;

// Removes the folder at `path` with everything in it, whatever its depth; a link at `path` is
// removed, not followed. What cannot be removed is skipped, the rest goes; nothing is moved, so
// what stays is where it was, with the folders on the way to it.
TreeRemoval remove_folder_tree(const std::string& path, const FolderEntered& entered = nullptr);

// The same for the entry `name` (one name, no "/") of the folder open on `holder`, which is
// never looked up by a path again; `path` names that entry in what the removal reports.
TreeRemoval remove_folder_tree_at(int holder, const std::string& name, const std::string& path,
                                  const FolderEntered& entered = nullptr);

// The same for the folder held open on `top`, which stood as `name` in the folder open on
// `holder`: it is emptied through `top` whatever its name leads to now, and removed by its name
// only while that name still leads to it (else the removal notes ENOENT for `path`).
TreeRemoval remove_held_folder_tree(int holder, const std::string& name, int top, const std::string& path);

}  // namespace vk
