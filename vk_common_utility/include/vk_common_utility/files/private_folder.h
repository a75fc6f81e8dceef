// Making a folder where users other than root may rename names (a folder of a user's, one that a
// group can write): a folder made there by its own name can be moved away and replaced by another
// between its mkdir and the open of that name, and the run would hold what a user put there (a
// folder of root's that stood empty in the user's folder, say) for the one it made.
//
// So the folder is made where nobody but the run can reach it: inside a folder made under a
// random name in the same place, which is held, and used only when what was opened by that name
// is a folder of the run's user that no one else can write and that holds nothing. Whatever
// stands at the random name then, no other user can make, rename or remove anything in it: the
// folder made there is the one that is opened. It is given its owner there, then the folder made
// under the random name is given to that owner too (a run killed from then on leaves in the
// owner's place only what the owner can remove), and only then is the new folder published at its
// name, by a rename that never replaces what stands at that name; the folder made under the
// random name is removed again.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// fchown's "leave it as it is": the folder stays the run's user's.
inline constexpr uid_t kOwnerKept = static_cast<uid_t>(-1);

// For tests: called with the folder held and the random name of the folder that was just made
// there to make the new folder in, before that name is opened (a test puts something else there).
using StagingFolderSeam = std::function<void(int holder, const std::string& name)>;
void set_staging_folder_seam(StagingFolderSeam seam);

// A name that no one can foresee: `prefix` followed by 16 random hexadecimal digits.
std::string random_folder_name(const std::string& prefix);

struct PrivatelyMade {
    // The folder made and published, held; invalid when it was not made.
    UniqueFd folder;
    // Why not: EEXIST when something stands at the name (nothing was made), else the errno.
    int error = 0;
    // What the random name led to once opened was not the folder of the run's own just made
    // there (`error` is EEXIST): nothing was made, and what stands there is left as it is.
    bool meddled = false;
};

// Makes the folder `name` with `mode` (the file-creation mask applies) in the folder held on
// `holder`, gives it to `owner` (kOwnerKept: it stays the run's user's) and publishes it at
// `name` (see above).
PrivatelyMade make_folder_privately(int holder, const std::string& name, mode_t mode, uid_t owner);

}  // namespace vk
