#include "vk_common_utility/files/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/path_names.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/private_folder.h"
#include "vk_common_utility/files/rename.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/files/start_folder.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

// Whether the folder open on `folder` has no entries; false with errno set when not.
bool is_empty_folder(int folder) {
    std::vector<std::string> names;
    if (const int error = list_folder(folder, names); error != 0) {
        errno = error;
        return false;
    }
    if (names.empty()) return true;
    errno = ENOTEMPTY;
    return false;
}

// The folder `name` of the folder open on `holder`, not through a link; ELOOP for a link and
// ENOTDIR for anything else that stands there.
UniqueFd open_own_folder(int holder, const std::string& name) {
    UniqueFd folder = open_folder_at(holder, name);
    if (!folder.valid() && errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(holder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    }
    return folder;
}

}  // namespace

HeldFolder HeldFolder::make(const std::string& path, mode_t mode, int& error, std::string* reason) {
    return make_at(path, mode, false, error, reason);
}

HeldFolder HeldFolder::make_or_take_empty(const std::string& path, mode_t mode, int& error, std::string* reason) {
    return make_at(path, mode, true, error, reason);
}

HeldFolder HeldFolder::make_in(int base, const std::string& base_path, const std::string& name, mode_t mode,
                               int& error, std::string* reason) {
    HeldFolder held;
    held.path_ = joined_path(base_path, name);
    ResolvedPlace place;
    struct stat st {};
    place.holder = UniqueFd(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (!place.holder.valid() || ::fstat(base, &st) != 0) {
        error = errno;
        if (reason != nullptr) *reason = fmt::format("{}: {}", base_path, errno_text(error));
        return HeldFolder();
    }
    place.name = name;
    place.controller = st.st_uid;
    return hold_in_place(std::move(held), std::move(place), mode, false, error, reason);
}

HeldFolder HeldFolder::make_at(const std::string& path, mode_t mode, bool take_empty, int& error,
                               std::string* reason) {
    HeldFolder held;
    held.path_ = path;
    // A relative path is walked again, at the end, from where it was walked first.
    if (!path.empty() && path.front() != '/') {
        held.start_ = UniqueFd(::openat(start_folder(), ".", kFolderOpenFlags));
        if (!held.start_.valid()) {
            error = errno;
            if (reason != nullptr) *reason = fmt::format("the working folder: {}", errno_text(error));
            return HeldFolder();
        }
    }
    // The folders above it are reached, or made, by the rule for every path an administrator names.
    ResolvedPlace place = resolve_holder_making(path, mode, held.start());
    if (place.error != 0) {
        error = place.error;
        if (reason != nullptr) *reason = std::move(place.reason);
        return HeldFolder();
    }
    return hold_in_place(std::move(held), std::move(place), mode, take_empty, error, reason);
}

HeldFolder HeldFolder::hold_in_place(HeldFolder held, ResolvedPlace place, mode_t mode, bool take_empty, int& error,
                                     std::string* reason) {
    const auto refuse = [&](int number, std::string why) {
        error = number;
        if (reason != nullptr) {
            *reason = why.empty() ? fmt::format("{}: {}", held.path_, errno_text(number)) : std::move(why);
        }
        return HeldFolder();
    };
    if (place.name.empty()) {
        // "/", "." and ".." name folders that stand already and are never made or removed.
        if (!take_empty) return refuse(EEXIST, {});
        held.folder_ = std::move(place.holder);
        if (!is_empty_folder(held.folder_.get())) return refuse(errno, {});
        error = 0;
        return held;
    }
    held.made_above_ = std::move(place.made);
    held.holder_ = std::move(place.holder);
    held.name_ = place.name;
    if (take_empty) held.folder_ = open_own_folder(held.holder_.get(), place.name);
    if (!held.folder_.valid() && (!take_empty || errno == ENOENT)) {
        // Made where no user can put anything in its place, and published at its name only once
        // it is held: what the run holds is the folder it made. What the run makes in a place
        // that a user controls is that user's, as if the user had made it: a later run takes it
        // again once it is empty.
        const uid_t owner = place.controller != 0 ? place.controller : kOwnerKept;
        PrivatelyMade made = make_folder_privately(held.holder_.get(), place.name, mode, owner);
        if (made.meddled) {
            return refuse(EEXIST, fmt::format("{}: something else was put where the run was making it", held.path_));
        }
        held.made_ = made.folder.valid();
        held.folder_ = std::move(made.folder);
        if (!held.made_ && (made.error != EEXIST || !take_empty)) {
            return refuse(made.error, made.error == EEXIST
                                          ? std::string()
                                          : fmt::format("{}: {}", held.path_, rename_failure_text(made.error)));
        }
        // Someone else made it meanwhile: it is taken as a folder given empty.
        if (!held.made_) held.folder_ = open_own_folder(held.holder_.get(), place.name);
    }
    if (!held.folder_.valid()) return refuse(errno, {});
    if (held.made_) {
        error = 0;
        return held;
    }
    // What is held is checked, not what the path showed before: a folder that the run did not
    // make must be empty and may be used in the place reached.
    struct stat st {};
    if (::fstat(held.folder_.get(), &st) != 0) return refuse(errno, {});
    std::string why;
    if (!entry_allowed(place, st, why)) return refuse(EACCES, fmt::format("{}: {}", held.path_, why));
    if (!is_empty_folder(held.folder_.get())) return refuse(errno, {});
    error = 0;
    return held;
}

HeldFolder HeldFolder::take(const std::string& path, int& error) {
    HeldFolder held;
    held.path_ = path;
    held.folder_ = open_folder_path(path);
    error = held.folder_.valid() ? 0 : errno;
    return error == 0 ? std::move(held) : HeldFolder();
}

bool HeldFolder::still_named() const {
    struct stat held {};
    struct stat named {};
    if (!valid() || ::fstat(folder_.get(), &held) != 0) return false;
    if (holder_.valid() &&
        (::fstatat(holder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, held))) {
        return false;
    }
    // The whole path, walked again by the same rule, still leads to it, whatever form it has
    // ("out/.", "x/..", "out/", a relative one): a folder on the way that was moved away and
    // replaced (one that the run made too) leads somewhere else, or nowhere.
    const ResolvedPlace again = resolve_folder(path_, start());
    struct stat reached {};
    return again.error == 0 && ::fstat(again.holder.get(), &reached) == 0 && same_file(reached, held);
}

TreeRemoval HeldFolder::empty() const {
    TreeRemoval result;
    std::vector<std::string> names;
    if (const int error = list_folder(folder_.get(), names); error != 0) {
        result.error = error;
        result.failed_entry = path_;
        return result;
    }
    for (const std::string& name : names) {
        TreeRemoval removal = remove_folder_tree_at(folder_.get(), name, path_ + "/" + name);
        for (std::string& mount : removal.mount_points) result.mount_points.push_back(std::move(mount));
        for (std::string& folder : removal.unknown_mounts) result.unknown_mounts.push_back(std::move(folder));
        if (result.error == 0 && removal.error != 0) {
            result.error = removal.error;
            result.failed_entry = std::move(removal.failed_entry);
        }
    }
    return result;
}

TreeRemoval HeldFolder::remove() {
    TreeRemoval result;
    if (valid() && made_ && holder_.valid()) {
        result = remove_held_folder_tree(holder_.get(), name_, folder_.get(), path_);
        // The folders made above it go too, the innermost first, each while its name still leads
        // to the folder made and nothing is in it.
        for (auto above = made_above_.rbegin(); result.removed() && above != made_above_.rend(); ++above) {
            if (remove_while_named(above->holder.get(), above->name, above->device, above->inode) != 0) break;
        }
    }
    *this = HeldFolder();
    return result;
}

}  // namespace vk
