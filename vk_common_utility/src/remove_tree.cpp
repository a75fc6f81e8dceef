#include "vk_common_utility/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mount_id.h"
#include "remove_tree_with.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

// Folders held open at once: the folder that holds the top, the top and the folders on the way
// down to the current one. A
// folder found deeper than this is moved up into the top folder (a rename between two held
// descriptors, so it stays in the tree) and removed from there later: any depth is removed
// with a bounded number of descriptors and no recursion. The folders it came from stay until
// it is gone, and it goes back into them when something in it stays.
constexpr std::size_t kMaxHeldFolders = 64;
constexpr char kMovedUpPrefix[] = ".vk-deeper-";
// Names tried for one folder moved up before the move counts as failed.
constexpr unsigned kMaxMoveUpNames = 1000;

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

// An entry that a folder still has to remove, or, in the top only, the moment at which a folder
// moved up is through: it goes back or the folders it came from go.
struct Pending {
    std::string name;
    int moved_up = -1;  // index of the folder moved up, for the moment it is through
};

// A folder on the way down, held open, with the entries it still has to remove.
struct Level {
    UniqueFd folder;
    std::string name;      // in the folder above (empty for the top)
    std::string relative;  // path below the top (empty for the top)
    std::vector<Pending> pending;
};

// A folder moved up into the top: its name there and where it was.
struct MovedUp {
    std::string name;
    std::string origin_folder;  // path below the top of the folder it was in
    std::string origin_name;
};

std::string below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// "a/b/c" -> "a", "a/b", "a/b/c".
std::vector<std::string> folders_on_the_way(const std::string& relative) {
    std::vector<std::string> paths;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        paths.push_back(relative.substr(0, slash));
    }
    if (!relative.empty()) paths.push_back(relative);
    return paths;
}

std::string last_name(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// The folder that holds `path` and the name of `path` in it ("" when the path has no last name
// of its own: "/", ".", "..").
std::pair<std::string, std::string> split_top(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name == "." || name == "..") name.clear();
    return {std::move(holder), std::move(name)};
}

class TreeRemover {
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
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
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
        if (!enter(std::move(folder), std::string(), std::string())) return std::move(result_);
        walk();
        if (held_top && !names_top(top)) {
            // Its name leads elsewhere now: the folder was emptied, and whatever is there stays.
            note_folder_left(ENOENT, std::string());
        } else if (::unlinkat(holder_.get(), top_name_.c_str(), AT_REMOVEDIR) != 0) {
            note_folder_left(errno, std::string());
        }
        return std::move(result_);
    }

private:
    // Whether the top's name still names the folder `top` describes.
    bool names_top(const struct stat& top) const {
        struct stat named {};
        return ::fstatat(holder_.get(), top_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == top.st_dev && named.st_ino == top.st_ino;
    }

    // Holds the folder and lists it; false when it cannot be listed.
    bool enter(UniqueFd folder, const std::string& name, const std::string& relative) {
        Level level{std::move(folder), name, relative, {}};
        std::vector<std::string> names;
        if (const int error = list_folder(level.folder.get(), names)) {
            note(error, relative);
            return false;
        }
        level.pending.reserve(names.size());
        for (std::string& entry : names) level.pending.push_back(Pending{std::move(entry)});
        levels_.push_back(std::move(level));
        if (entered_ && !relative.empty()) entered_(relative);
        return true;
    }

    void walk() {
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (!level.pending.empty()) {
                Pending next = std::move(level.pending.back());
                level.pending.pop_back();
                if (next.moved_up >= 0) {
                    through(moved_ups_[static_cast<std::size_t>(next.moved_up)]);
                } else {
                    remove_entry(level, next.name);
                }
                continue;
            }
            const std::string name = level.name;
            const std::string relative = level.relative;
            levels_.pop_back();
            // A folder that a folder moved up came from stays until that one is through.
            if (levels_.empty() || holds_moved_up(relative)) continue;
            if (::unlinkat(levels_.back().folder.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                note_folder_left(errno, relative);
            }
        }
    }

    void remove_entry(const Level& level, const std::string& name) {
        const std::string relative = below(level.relative, name);
        struct stat st {};
        if (::fstatat(level.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(errno, relative);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            unlink_entry(level.folder.get(), name, relative);
            return;
        }
        UniqueFd child = open_folder_at(level.folder.get(), name);
        if (!child.valid()) {
            // Replaced by a link or a file since it was looked at: removed by its name.
            if (errno == ENOTDIR || errno == ELOOP) {
                unlink_entry(level.folder.get(), name, relative);
            } else if (errno != ENOENT) {
                note(errno, relative);
            }
            return;
        }
        if (!in_top_place(child.get(), relative)) return;
        if (levels_.size() + 1 < kMaxHeldFolders) {
            (void)enter(std::move(child), name, relative);
            return;
        }
        child.reset();
        move_up(level, name, relative);
    }

    void unlink_entry(int folder, const std::string& name, const std::string& relative) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) note(errno, relative);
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

    void move_up(const Level& level, const std::string& name, const std::string& relative) {
        const int top = levels_.front().folder.get();
        for (unsigned attempt = 0; attempt < kMaxMoveUpNames; ++attempt) {
            std::string moved = kMovedUpPrefix + std::to_string(moved_up_count_++);
            if (::renameat(level.folder.get(), name.c_str(), top, moved.c_str()) == 0) {
                for (const std::string& folder : folders_on_the_way(level.relative)) ++moved_up_below_[folder];
                origins_[moved] = relative;
                moved_ups_.push_back(MovedUp{moved, level.relative, name});
                // Taken from the back: the folder first, then the moment it is through.
                std::vector<Pending>& pending = levels_.front().pending;
                pending.push_back(Pending{std::string(), static_cast<int>(moved_ups_.size() - 1)});
                pending.push_back(Pending{std::move(moved)});
                return;
            }
            // A name of the top already taken by a folder with entries, or by a file.
            if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR) {
                if (errno != ENOENT) note(errno, relative);
                return;
            }
        }
        note(EEXIST, relative);
    }

    bool holds_moved_up(const std::string& relative) const {
        const auto found = moved_up_below_.find(relative);
        return found != moved_up_below_.end() && found->second > 0;
    }

    // A folder moved up is through: when something of it stayed, it goes back where it was;
    // the folders it came from go once no other folder moved up from them is left.
    void through(const MovedUp& moved) {
        const std::vector<std::string> way = folders_on_the_way(moved.origin_folder);
        for (const std::string& folder : way) --moved_up_below_[folder];
        const int top = levels_.front().folder.get();
        std::vector<UniqueFd> folders;
        int at = top;
        for (const std::string& folder : way) {
            UniqueFd next = open_folder_at(at, last_name(folder));
            Place place;
            if (!next.valid() || !place_of(next.get(), place) || compare(top_place_, place) != Where::Same) break;
            at = next.get();
            folders.push_back(std::move(next));
        }
        struct stat st {};
        const bool stays = ::fstatat(top, moved.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (stays) {
            int error = ENOENT;  // a folder on its way back is gone
            if (folders.size() == way.size()) {
                error = ::renameat(top, moved.name.c_str(), at, moved.origin_name.c_str()) == 0 ? 0 : errno;
            }
            if (error != 0) note(error, moved.name);
        }
        for (std::size_t index = folders.size(); index-- > 0;) {
            if (holds_moved_up(way[index])) break;
            folders[index].reset();
            const int holder = index == 0 ? top : folders[index - 1].get();
            if (::unlinkat(holder, last_name(way[index]).c_str(), AT_REMOVEDIR) != 0) {
                if (errno != ENOENT) note_folder_left(errno, way[index]);
                break;
            }
        }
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

    // The path of an entry as it was before any folder above it was moved up.
    std::string full_path(const std::string& relative) const {
        std::string path = relative;
        for (;;) {
            const std::size_t slash = path.find('/');
            const auto origin = origins_.find(path.substr(0, slash));
            if (origin == origins_.end()) break;
            path = slash == std::string::npos ? origin->second : origin->second + path.substr(slash);
        }
        if (path.empty()) return top_;
        return top_ + (!top_.empty() && top_.back() == '/' ? "" : "/") + path;
    }

    const std::string top_;
    const MountIdSource& mount_id_;
    const FolderEntered& entered_;
    UniqueFd holder_;
    std::string top_name_;
    UniqueFd given_top_;
    Place top_place_;
    std::vector<Level> levels_;
    unsigned moved_up_count_ = 0;
    std::vector<MovedUp> moved_ups_;
    // Per folder below the top: how many folders moved up from below it are not through yet.
    std::map<std::string, unsigned> moved_up_below_;
    // Per name of a folder moved up into the top: its path before.
    std::map<std::string, std::string> origins_;
    TreeRemoval result_;
};

}  // namespace

std::string removal_failure_text(const TreeRemoval& removal) {
    std::string text;
    for (const std::string& mount : removal.mount_points) {
        if (!text.empty()) text += "; ";
        text +=
            fmt::format("{} is a mount point: not entered, it stays with everything mounted there", PackageText(mount));
    }
    for (const std::string& folder : removal.unknown_mounts) {
        if (!text.empty()) text += "; ";
        text += fmt::format(
            "{} may be a mount point (the system tells no mount ids here): not entered, it stays with everything in it",
            PackageText(folder));
    }
    if (removal.error != 0) {
        if (!text.empty()) text += "; ";
        text += fmt::format("{}: {}", PackageText(removal.failed_entry), errno_text(removal.error));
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
