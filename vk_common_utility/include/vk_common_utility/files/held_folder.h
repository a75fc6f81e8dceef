// A folder that a run works in through its descriptor: made once as make_folder_privately()
// makes a folder (the run holds the folder it made, never what a user put at its name), or found
// empty and opened without following a link, and from then on reached through that descriptor
// alone, so that
// whatever is later put at its path changes nothing. The folder that holds it stays open too:
// its own name is removed only while that name still leads to it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {

class HeldFolder {
public:
    HeldFolder() = default;

    // Makes the folder `path` with `mode` (the file-creation mask applies), and the missing
    // folders above it with the same mode, and holds it; made in a place that a user controls, it
    // is given to that user. Nothing may stand at `path` already (EEXIST in `error`). The folders above it are reached and made as resolve_holder_making()
    // reaches and makes them; `reason`, when given, says why the folder cannot be had.
    static HeldFolder make(const std::string& path, mode_t mode, int& error, std::string* reason = nullptr);
    // The same, or holds the empty folder that stands at `path`: ENOTEMPTY in `error` when it
    // has entries, ELOOP when `path` is a symbolic link, ENOTDIR when it is something else,
    // EACCES when it is not to be used where it stands (entry_allowed()).
    static HeldFolder make_or_take_empty(const std::string& path, mode_t mode, int& error,
                                         std::string* reason = nullptr);
    // Makes the folder `name` with `mode` in the folder held on `base` (which stays the
    // caller's, and which `base_path` names) and holds it, as make() does below the folder it
    // reaches.
    static HeldFolder make_in(int base, const std::string& base_path, const std::string& name, mode_t mode,
                              int& error, std::string* reason = nullptr);
    // Holds the folder `path` as it is now (the links on the way are followed); it is never
    // removed by its name.
    static HeldFolder take(const std::string& path, int& error);

    bool valid() const { return folder_.valid(); }
    int fd() const { return folder_.get(); }
    const std::string& path() const { return path_; }
    // Whether the run made it.
    bool made() const { return made_; }

    // Whether its path still leads to it: its name in the folder that held it, not through a
    // link, is this folder, and the whole path, walked again as it was walked when the folder
    // was made or taken (a relative one from the same folder), reaches it.
    bool still_named() const;

    // Removes everything in it, through its descriptor.
    TreeRemoval empty() const;
    // Removes the folder that the run made with everything in it, through its descriptor, and its
    // name only while the name still leads to it, then the folders made above it that are empty;
    // a folder the run did not make stays as it is. It is not held afterwards.
    TreeRemoval remove();

private:
    // `take_empty`: an empty folder at `path` is held as it is.
    static HeldFolder make_at(const std::string& path, mode_t mode, bool take_empty, int& error, std::string* reason);
    // Makes, or takes, the folder `place.name` of `place.holder` for `held`.
    static HeldFolder hold_in_place(HeldFolder held, ResolvedPlace place, mode_t mode, bool take_empty, int& error,
                                    std::string* reason);

    // Where a relative path is walked from.
    int start() const { return start_.valid() ? start_.get() : AT_FDCWD; }

    UniqueFd start_;   // the start folder when the folder was made or taken by a relative path
    UniqueFd holder_;  // the folder that holds it (invalid when taken as it is)
    std::string name_;
    UniqueFd folder_;
    std::string path_;
    bool made_ = false;
    std::vector<MadeFolder> made_above_;  // the folders made on the way to it, outermost first
};

}  // namespace vk
