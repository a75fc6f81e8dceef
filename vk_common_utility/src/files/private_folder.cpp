#include "vk_common_utility/files/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/random_name.h"
#include "vk_common_utility/files/rename.h"

namespace vk {
namespace {

// The folder the new one is made in: hidden, and the run's user's alone.
constexpr const char* kStagingPrefix = ".vk-new-";
constexpr mode_t kStagingMode = 0700;
// Random names tried before the run gives up: another is drawn only when something stands at
// the one drawn (someone who guessed it, or a folder left by a run that was killed).
constexpr int kStagingNameTries = 16;
// fchown's "leave the group as it is".
constexpr gid_t kGroupKept = static_cast<gid_t>(-1);

StagingFolderSeam& staging_seam() {
    static StagingFolderSeam seam;
    return seam;
}

// Whether the folder open on `folder` is a folder of the run's user that no one else can write,
// on the file system of the folder whose status is `holder`, with no entries.
bool is_own_empty_folder(int folder, const struct stat& holder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || others_can_write(st) ||
        st.st_dev != holder.st_dev) {
        return false;
    }
    std::vector<std::string> names;
    return list_folder(folder, names) == 0 && names.empty();
}

// Makes `name` in the folder held on `staging`, where no one else can change anything, gives it
// to `owner` and moves it to `name` of `holder`: 0 with the folder in `folder`, or the errno.
// Once the folder made is held and given, the folder it was made in is given to `owner` too,
// before the rename: a run killed from then on leaves in the owner's place only what the owner
// can remove. What the owner can do in it then, the owner can do to the folder once published.
int make_and_publish(int staging, int holder, const std::string& name, mode_t mode, uid_t owner, UniqueFd& folder) {
    if (::mkdirat(staging, name.c_str(), mode) != 0) return errno;
    folder = open_folder_at(staging, name);
    int error = folder.valid() ? 0 : errno;
    if (error == 0 && owner != kOwnerKept &&
        (::fchown(folder.get(), owner, kGroupKept) != 0 || ::fchown(staging, owner, kGroupKept) != 0)) {
        error = errno;
    }
    if (error == 0) error = rename_without_replacing(staging, name, holder, true);
    if (error != 0) {
        // Where nobody but the run can change anything: what stands there is what it made.
        if (folder.valid()) {
            (void)remove_while_named(staging, name, folder.get());
        } else {
            (void)::unlinkat(staging, name.c_str(), AT_REMOVEDIR);
        }
        folder = UniqueFd();
    }
    return error == ENOTEMPTY ? EEXIST : error;
}

}  // namespace

void set_staging_folder_seam(StagingFolderSeam seam) { staging_seam() = std::move(seam); }

std::string random_folder_name(const std::string& prefix) { return prefix + random_name_part(); }

PrivatelyMade make_folder_privately(int holder, const std::string& name, mode_t mode, uid_t owner) {
    PrivatelyMade made;
    struct stat holder_st {};
    if (::fstat(holder, &holder_st) != 0) {
        made.error = errno;
        return made;
    }
    std::string staging_name;
    for (int attempt = 1;; ++attempt) {
        staging_name = random_folder_name(kStagingPrefix);
        if (::mkdirat(holder, staging_name.c_str(), kStagingMode) == 0) break;
        if (errno != EEXIST || attempt == kStagingNameTries) {
            made.error = errno;
            return made;
        }
    }
    if (staging_seam()) staging_seam()(holder, staging_name);
    // Opened by a name in a folder that others may rename in: it is used only when what was
    // opened is closed to everyone else, whether it is the folder just made or not.
    const UniqueFd staging = open_folder_at(holder, staging_name);
    if (!staging.valid() || !is_own_empty_folder(staging.get(), holder_st)) {
        made.error = EEXIST;
        made.meddled = true;
        return made;
    }
    made.error = make_and_publish(staging.get(), holder, name, mode, owner, made.folder);
    // Removed while its name leads to it; one that a user moved elsewhere meanwhile is left where
    // it was moved.
    (void)remove_while_named(holder, staging_name, staging.get());
    return made;
}

}  // namespace vk
