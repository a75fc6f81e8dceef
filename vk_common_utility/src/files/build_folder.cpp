#include "vk_common_utility/files/build_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "vk_common_utility/files/file_holders.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/private_folder.h"
#include "vk_common_utility/files/rename.h"
#include "vk_common_utility/files/same_file.h"

namespace vk {
namespace {

// Owner only: nobody but the run's user can enter it, list it or change it.
constexpr mode_t kBuildFolderMode = 0700;
// Names tried before the run gives up: another one is taken only when something stands at the
// name drawn (someone who guessed it, or a folder left by a run that was killed).
constexpr int kBuildNameTries = 16;
constexpr const char* kBuildNamePrefix = ".vk-extract-";

TakeBackSeam& take_back_seam() {
    static TakeBackSeam seam;
    return seam;
}

}  // namespace

void set_take_back_seam(TakeBackSeam seam) { take_back_seam() = std::move(seam); }

BuildFolder& BuildFolder::operator=(BuildFolder&& other) noexcept {
    if (this != &other) {
        if (valid()) (void)remove(name_);
        target_ = std::move(other.target_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        published_ = std::move(other.published_);
        foreign_ = std::move(other.foreign_);
    }
    return *this;
}

BuildFolder::~BuildFolder() {
    if (valid()) (void)remove(name_);
}

BuildFolder BuildFolder::make(int target, int& error) {
    BuildFolder built;
    built.target_ = UniqueFd(::fcntl(target, F_DUPFD_CLOEXEC, 0));
    if (!built.target_.valid()) {
        error = errno;
        return BuildFolder();
    }
    error = EEXIST;
    for (int attempt = 0; attempt < kBuildNameTries && error == EEXIST; ++attempt) {
        const std::string name = random_folder_name(kBuildNamePrefix);
        // Made where no one else can put anything in its place, and only then given its name in
        // the target.
        PrivatelyMade made = make_folder_privately(target, name, kBuildFolderMode, kOwnerKept);
        error = made.error;
        if (made.meddled) return BuildFolder();
        if (!made.folder.valid()) continue;
        built.folder_ = std::move(made.folder);
        built.name_ = name;
        // Owner only, whatever the file-creation mask left of its mode.
        if (::fchmod(built.folder_.get(), kBuildFolderMode) == 0) return built;
        error = errno;
        (void)built.remove(name);
        return BuildFolder();
    }
    return BuildFolder();
}

int BuildFolder::publish(std::string& failed) {
    std::vector<std::string> names;
    if (const int error = list_folder(folder_.get(), names); error != 0) {
        failed.clear();
        return error;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st {};
        int error = ::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        const bool folder = S_ISDIR(st.st_mode);
        if (error == 0) error = rename_without_replacing(folder_.get(), name, target_.get(), folder);
        if (error != 0) {
            failed = name;
            return error == ENOTEMPTY ? EEXIST : error;
        }
        published_.push_back(Published{name, st.st_dev, st.st_ino, folder});
    }
    return 0;
}

std::vector<std::string> BuildFolder::take_back() {
    std::vector<std::string> lost;
    for (auto entry = published_.rbegin(); entry != published_.rend(); ++entry) {
        struct stat st {};
        const bool stands = ::fstatat(target_.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            same_file(st, entry->device, entry->inode);
        if (stands && take_back_seam()) take_back_seam()(entry->name, false);
        if (!stands ||
            rename_without_replacing(target_.get(), entry->name, folder_.get(), entry->folder) != 0) {
            lost.push_back(entry->name);
            continue;
        }
        if (take_back_seam()) take_back_seam()(entry->name, true);
        // The name is taken back, not the entry: the target's owner can put something else at it
        // between the look and the move. What came is looked at where nobody else can change it,
        // and what is not the run's goes back.
        if (::fstatat(folder_.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(st, entry->device, entry->inode)) {
            continue;
        }
        lost.push_back(entry->name);
        if (rename_without_replacing(folder_.get(), entry->name, target_.get(), S_ISDIR(st.st_mode)) != 0) {
            // Its name was taken again meanwhile: it stays here, and so does this folder.
            foreign_ = entry->name;
        }
    }
    published_.clear();
    return lost;
}

int BuildFolder::remove_own_name() const {
    struct stat held {};
    if (::fstat(folder_.get(), &held) != 0) return errno;
    std::vector<std::string> names;
    if (const int error = list_folder(target_.get(), names); error != 0) return error;
    // The name that leads to it is removed; ENOENT for every other.
    for (const std::string& name : names) {
        if (const int error = remove_while_named(target_.get(), name, held); error != ENOENT) return error;
    }
    return ENOENT;
}

TreeRemoval BuildFolder::remove(const std::string& path) {
    TreeRemoval removal;
    if (!valid()) return removal;
    if (!foreign_.empty()) {
        // Something of another's that could not go back: nothing here is removed with it.
        removal.error = EEXIST;
        removal.failed_entry = path + "/" + foreign_;
        return removal;
    }
    removal = remove_held_folder_tree(target_.get(), name_, folder_.get(), path);
    // Renamed in the target meanwhile: it was emptied through its descriptor, and goes by the
    // name it has now.
    if (removal.error == ENOENT && removal.mount_points.empty() && removal.unknown_mounts.empty() &&
        remove_own_name() == 0) {
        removal.error = 0;
        removal.failed_entry.clear();
    }
    folder_ = UniqueFd();
    target_ = UniqueFd();
    published_.clear();
    return removal;
}

}  // namespace vk
