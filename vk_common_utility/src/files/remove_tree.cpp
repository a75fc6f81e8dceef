#include "vk_common_utility/files/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files/mount_id.h"
#include "files/remove_tree_with.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/path_names.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/files/tree_walk.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

// The device and mount of a folder.
struct Place {
    dev_t device = 0;
    int mount = -1;  // -1: the kernel does not tell
};

enum class Where { Same, Elsewhere, Unknown };

Where compare(const Place& a, const Place& b) {
    if (a.device != b.device) return Where::Elsewhere;
    if (a.mount < 0 || b.mount < 0) return Where::Unknown;
    return a.mount == b.mount ? Where::Same : Where::Elsewhere;
}

// The folder that holds `path` and the name of `path` in it ("" when the path has no last name
// of its own: "/", ".", "..").
std::pair<std::string, std::string> split_top(std::string_view named) {
    const std::string path(without_trailing_slashes(named));
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (is_dot_or_dot_dot(name)) name.clear();
    return {std::move(holder), std::move(name)};
}

// Empties the top with the tree walk: every entry but a folder is removed by its name, a folder
// on the top's file system and mount is entered and removed once walked through. What cannot be
// removed stays, and so do the folders above it.
class TreeRemover : public TreeVisitor {
public:
    TreeRemover(std::string top, const MountIdSource& mount_id, const FolderEntered& entered)
        : top_(std::move(top)), mount_id_(mount_id), entered_(entered) {}

    // The top is `name` in the folder open on `holder`, which `top` only names in messages.
    TreeRemover(UniqueFd holder, std::string name, std::string top, const MountIdSource& mount_id,
                const FolderEntered& entered)
        : top_(std::move(top)),
          mount_id_(mount_id),
          entered_(entered),
          holder_(std::move(holder)),
          top_name_(std::move(name)) {}

    // The top is the folder open on `top`, which stood as `name` in the folder open on `holder`:
    // it is emptied through `top`, and its name goes only while it still names that folder.
    TreeRemover(UniqueFd holder, std::string name, UniqueFd top, std::string path, const MountIdSource& mount_id,
                const FolderEntered& entered)
        : TreeRemover(std::move(holder), std::move(name), std::move(path), mount_id, entered) {
        given_top_ = std::move(top);
    }

    TreeRemoval run() {
        if (!holder_.valid()) {
            const auto [holder_path, name] = split_top(top_);
            if (name.empty()) {
                note(EINVAL, std::string());
                return std::move(result_);
            }
            holder_ = open_folder_path(holder_path);
            if (!holder_.valid()) {
                note(errno, std::string());
                return std::move(result_);
            }
            top_name_ = name;
        }
        const std::string name = top_name_;
        if (name.empty() || is_dot_or_dot_dot(name) || name.find('/') != std::string::npos) {
            note(EINVAL, std::string());
            return std::move(result_);
        }
        const bool held_top = given_top_.valid();
        UniqueFd folder = held_top ? std::move(given_top_) : open_folder_at(holder_.get(), name);
        if (!folder.valid()) {
            // A link, or anything else that is no folder, is removed by its own name.
            const int error = errno;
            if (error != ENOTDIR && error != ELOOP) {
                note(error, std::string());
            } else if (::unlinkat(holder_.get(), name.c_str(), 0) != 0) {
                note(errno, std::string());
            }
            return std::move(result_);
        }
        // The top is compared with the folder that holds it: a top where something is mounted
        // is not emptied.
        Place holder_place;
        if (!place_of(holder_.get(), holder_place) || !place_of(folder.get(), top_place_)) {
            note(errno, std::string());
            return std::move(result_);
        }
        if (!kept_if_elsewhere(compare(holder_place, top_place_), std::string())) return std::move(result_);
        struct stat top {};
        if (held_top && ::fstat(folder.get(), &top) != 0) {
            note(errno, std::string());
            return std::move(result_);
        }
        // A file system mounted on the held folder since it was made: the folder stays with it.
        if (held_top && !names_top(top)) {
            const UniqueFd named = open_folder_at(holder_.get(), name);
            Place named_place;
            if (named.valid() && place_of(named.get(), named_place) &&
                !kept_if_elsewhere(compare(holder_place, named_place), std::string())) {
                return std::move(result_);
            }
        }
        const WalkFailure failure = walk_tree(folder.get(), -1, *this);
        if (failure.error != 0) {
            // The walk ended on the way (a folder it left was not there again): what is left stays.
            note(failure.error, failure.at);
            return std::move(result_);
        }
        // A held top goes only while its name leads to it: else it was emptied, and whatever is
        // there now stays (ENOENT).
        const int error = held_top ? remove_while_named(holder_.get(), top_name_, top)
                          : ::unlinkat(holder_.get(), top_name_.c_str(), AT_REMOVEDIR) == 0 ? 0
                                                                                            : errno;
        if (error != 0) note_folder_left(error, std::string());
        return std::move(result_);
    }

    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter, UniqueFd&) override {
        enter = kind == EntryKind::Folder;
        if (!enter) unlink_entry(at, name);
        return 0;
    }

    int opened(const WalkFolder& at, const std::string& name, int folder, bool& enter) override {
        const std::string relative = at.path_of(name);
        enter = in_top_place(folder, relative);
        if (enter && entered_) entered_(relative);
        return 0;
    }

    int unentered(const WalkFolder& at, const std::string& name, int error) override {
        if (error == ENOTDIR || error == ELOOP) {
            // Replaced by a link or a file since it was listed: removed by its name. ENOENT: gone.
            unlink_entry(at, name);
        } else if (error != ENOENT) {
            note(error, at.path_of(name));
        }
        return 0;
    }

    int left(const WalkFolder& at, const std::string& name) override {
        if (::unlinkat(at.folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note_folder_left(errno, at.path_of(name));
        }
        return 0;
    }

    // A folder bound below itself stays where it is.
    int looped(const WalkFolder& at, const std::string& name) override {
        note(ELOOP, at.path_of(name));
        return 0;
    }

private:
    // Whether the top's name still names the folder `top` describes.
    bool names_top(const struct stat& top) const {
        struct stat named {};
        return ::fstatat(holder_.get(), top_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               same_file(named, top);
    }

    void unlink_entry(const WalkFolder& at, const std::string& name) {
        if (::unlinkat(at.folder, name.c_str(), 0) != 0 && errno != ENOENT) note(errno, at.path_of(name));
    }

    bool place_of(int folder, Place& place) const {
        struct stat st {};
        if (::fstat(folder, &st) != 0) return false;
        place = Place{st.st_dev, mount_id_(folder)};
        return true;
    }

    // Whether the folder lies on the top's file system and mount; one that does not, or of
    // which that cannot be told, is noted.
    bool in_top_place(int folder, const std::string& relative) {
        Place place;
        if (!place_of(folder, place)) {
            note(errno, relative);
            return false;
        }
        return kept_if_elsewhere(compare(top_place_, place), relative);
    }

    // True for a folder in the top's place; the others are noted as kept.
    bool kept_if_elsewhere(Where where, const std::string& relative) {
        if (where == Where::Elsewhere) result_.mount_points.push_back(full_path(relative));
        if (where == Where::Unknown) result_.unknown_mounts.push_back(full_path(relative));
        return where == Where::Same;
    }

    // A folder that stays: once something below it stayed, that is the reason and not news.
    void note_folder_left(int error, const std::string& relative) {
        if (error == ENOTEMPTY && !result_.removed()) return;
        note(error, relative);
    }

    void note(int error, const std::string& relative) {
        if (result_.error != 0) return;
        result_.error = error;
        result_.failed_entry = full_path(relative);
    }

    std::string full_path(const std::string& relative) const {
        if (relative.empty()) return top_;
        return joined_path(top_, relative);
    }

    const std::string top_;
    const MountIdSource& mount_id_;
    const FolderEntered& entered_;
    UniqueFd holder_;
    std::string top_name_;
    UniqueFd given_top_;
    Place top_place_;
    TreeRemoval result_;
};

}  // namespace

std::string removal_failure_text(const TreeRemoval& removal) {
    std::string text;
    for (const std::string& mount : removal.mount_points) {
        if (!text.empty()) text += "; ";
        text += fmt::format("{} is a mount point: not entered, it stays with everything mounted there", mount);
    }
    for (const std::string& folder : removal.unknown_mounts) {
        if (!text.empty()) text += "; ";
        text += fmt::format(
            "{} may be a mount point (the system tells no mount ids here): not entered, it stays with everything in it",
            folder);
    }
    if (removal.error != 0) {
        if (!text.empty()) text += "; ";
        text += fmt::format("{}: {}", removal.failed_entry, errno_text(removal.error));
    }
    return text;
}

TreeRemoval remove_folder_tree_with(const std::string& path, const MountIdSource& mount_id,
                                    const FolderEntered& entered) {
    return TreeRemover(path, mount_id, entered).run();
}

namespace {

const MountIdSource kKernelMountIds = [](int fd) { return mount_id_of(fd); };

}  // namespace

TreeRemoval remove_folder_tree(const std::string& path, const FolderEntered& entered) {
    return remove_folder_tree_with(path, kKernelMountIds, entered);
}

TreeRemoval remove_folder_tree_at(int holder, const std::string& name, const std::string& path,
                                  const FolderEntered& entered) {
    UniqueFd own(::fcntl(holder, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) {
        TreeRemoval failed;
        failed.error = errno;
        failed.failed_entry = path;
        return failed;
    }
    return TreeRemover(std::move(own), name, path, kKernelMountIds, entered).run();
}

TreeRemoval remove_held_folder_tree(int holder, const std::string& name, int top, const std::string& path) {
    UniqueFd own_holder(::fcntl(holder, F_DUPFD_CLOEXEC, 0));
    UniqueFd own_top(own_holder.valid() ? ::fcntl(top, F_DUPFD_CLOEXEC, 0) : -1);
    if (!own_top.valid()) {
        TreeRemoval failed;
        failed.error = errno;
        failed.failed_entry = path;
        return failed;
    }
    return TreeRemover(std::move(own_holder), name, std::move(own_top), path, kKernelMountIds, nullptr).run();
}

}  // namespace vk
