// A folder of the run's own inside a folder that another user may change (an empty folder of a
// user's given to --extract): the run builds the whole result in it, where nobody else can
// enter, add, rename or replace anything, and publishes the finished entries at the end by
// renaming each into the folder, never over something that stands there.
//
// It is made in the folder it publishes into, so it lies on the same file system and publishing
// is a rename; it is made as make_folder_privately() makes a folder, so what the run holds is the
// folder it made. The user who owns that folder can rename it there or, before anything is in
// it, remove it; neither reaches its content: the run works through the descriptor it holds.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// For tests: called by take_back() with the name of each entry it found still standing in the
// target, once before it moves it back (`moved` false) and once after (true).
using TakeBackSeam = std::function<void(const std::string& name, bool moved)>;
void set_take_back_seam(TakeBackSeam seam);

class BuildFolder {
public:
    BuildFolder() = default;
    BuildFolder(BuildFolder&&) = default;
    BuildFolder& operator=(BuildFolder&&) noexcept;
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;
    // Removes what is still in it (see remove()).
    ~BuildFolder();

    // Makes it in the folder held on `target` (which stays the caller's): a hidden name of its
    // own, the run's user's, mode 0700. Invalid, with the errno in `error`, when it cannot be
    // made (EEXIST: something else was put where it was being made).
    static BuildFolder make(int target, int& error);

    bool valid() const { return folder_.valid(); }
    int fd() const { return folder_.get(); }
    const std::string& name() const { return name_; }

    // Moves every entry into the target, in the order of their names, each to the same name and
    // only where nothing stands there. 0; or the errno of the first entry that could not be
    // moved (EEXIST: its place is taken), named in `failed`; the entries moved before it stay
    // published until take_back().
    int publish(std::string& failed);

    // Takes back, last first, every entry that publish() moved and that still stands where it
    // was put (the same file or folder); the names of those that no longer do. Whatever else is
    // moved by such a name goes back where it was.
    std::vector<std::string> take_back();

    // Removes it with everything in it, through its descriptor, and its name in the target
    // wherever the target's owner renamed it there; `path` names it in the result. It is not
    // held afterwards.
    TreeRemoval remove(const std::string& path);

private:
    struct Published {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        bool folder = false;
    };

    // Removes the emptied folder by the name that leads to it in the target now: 0 or the errno.
    int remove_own_name() const;

    UniqueFd target_;
    UniqueFd folder_;
    std::string name_;
    std::vector<Published> published_;
    // The name of an entry of another's that was taken back by its name and could not go back.
    std::string foreign_;
};

}  // namespace vk
