// Reaching a path that an administrator names (a copy of the package log, the folder to extract
// into and the folders above it) as root, without letting another user steer the run there.
//
// The path is walked one name at a time from "/" (or, for a relative path, from the folder the
// run was started in: start_folder.h), each name opened in the folder before it without following a link. The folder reached
// so far is controlled by its owner: root's folders by root, a user's folder by that user. From
// a folder that a user controls, only things of that same user may follow (a user can move their
// own folders and put anything of theirs in them, but never root's files nor another user's),
// and folders of root's that no one else can write (their content is root's alone). A symbolic
// link on the way is followed only where no user but root can have decided it, or the user who
// controls the folder that holds it:
//   - a link of root's in a folder of root's that no one else can rename it in (its owner alone
//     writes it, or it is sticky, as /tmp is);
//   - a link of a user's in a folder of that same user, or a link of root's in a folder that its
//     owning user alone writes: that user decided it, and the user's folder it stands in then
//     lets it lead only to that user's things;
// every other link is refused: a user's link in a folder of root's, /tmp's included, or of
// another user; any link in a folder that others can write and rename in. ".." is a step like
// any other: from a folder that a user controls it may lead only to a folder of that user.
// A refusal says which name and why.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// Links that one path may lead through before it is refused as a loop (the kernel's own limit).
inline constexpr int kMaxLinksInPath = 40;

// A folder that a walk made on the way: its name in the folder open on `holder`, and what it is.
struct MadeFolder {
    UniqueFd holder;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

struct ResolvedPlace {
    // The folder that holds `name`, opened read-only (not inherited by programs); valid when
    // `error` is 0.
    UniqueFd holder;
    // The path's last name in `holder`, never followed; empty when the path names a folder
    // that has no name of its own ("/", ".", "a/..": `holder` is that folder).
    std::string name;
    // The owner of `holder`, who controls it (0: root): what stands at `name` may be used only
    // when it is root's place or that user's own thing (entry_allowed()).
    uid_t controller = 0;
    int error = 0;
    // Why the path was refused or cannot be reached, naming the path as far as it was walked.
    std::string reason;
    // The folders that the walk made (resolve_*_making()), the outermost first.
    std::vector<MadeFolder> made;
};

// Reaches the folder that holds the last name of `path` (see above). A relative path is walked
// from the folder open on `start` (AT_FDCWD: the folder the run was started in, start_folder()).
ResolvedPlace resolve_holder(const std::string& path, int start = AT_FDCWD);
// The same, making the folders on the way that are missing with `mode` (the file-creation mask
// applies), each as make_folder_privately() makes it: what the walk goes on in is the folder it
// made, whatever a user puts at its name. One that someone else made at the name meanwhile is
// used only when it is a folder, not a link, of this process's user that no one else can write:
// else EEXIST.
ResolvedPlace resolve_holder_making(const std::string& path, mode_t mode, int start = AT_FDCWD);
// The same for a folder of the run's own (its log folders): every folder on the way, and the one
// reached, must be root's, "/" and the folders that links lead to included.
ResolvedPlace resolve_root_holder_making(const std::string& path, mode_t mode);
// The folder that `path` names, its last name followed like the others (`holder` is that folder,
// `name` is empty).
ResolvedPlace resolve_folder(const std::string& path, int start = AT_FDCWD);
// The same, making the missing folders, the last one too, as resolve_holder_making() makes them.
ResolvedPlace resolve_folder_making(const std::string& path, mode_t mode, int start = AT_FDCWD);
// The folder that `path` names, for a fixed folder whose names decide for every run of root's
// (the folder of the instance lock, the bases of the temporary folder): every folder on the
// way, "/" and the folders that links lead to included, and the folder itself, must be root's
// and such that no user but root can rename anything of root's in it
// (only_root_renames_roots_things_in(): root alone writes it, or it is sticky), so that no
// user can put another folder at one of the names; with `make`, the missing folders are made as
// resolve_folder_making() makes them.
ResolvedPlace resolve_root_folder(const std::string& path, bool make = false, mode_t mode = 0);

// Whether the thing `entry` (its status, not followed) that stands at `place.name` may be used:
// always in a place of root's, else only when it belongs to the user who controls the place.
// False with `reason` set when not.
bool entry_allowed(const ResolvedPlace& place, const struct stat& entry, std::string& reason);

}  // namespace vk
