#include "vk_common_utility/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "mount_id.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

// Folders held open at once: the top and the folders on the way down to the current one. A
// folder found deeper than this is moved up into the top folder (a rename between two held
// descriptors, so it stays in the tree) and removed from there later: any depth is removed
// with a bounded number of descriptors and no recursion.
constexpr std::size_t kMaxHeldFolders = 64;
constexpr char kMovedUpPrefix[] = ".vk-deeper-";
// Names tried for one folder moved up before the move counts as failed.
constexpr unsigned kMaxMoveUpNames = 1000;

// The device and mount of the top: the walk enters no folder that lies elsewhere.
struct Place {
    dev_t device = 0;
    int mount = -1;  // -1: the kernel does not tell
};

// A folder on the way down, held open, with the entries it still has to remove.
struct Level {
    UniqueFd folder;
    std::string name;      // in the folder above (empty for the top)
    std::string relative;  // path below the top (empty for the top)
    std::vector<std::string> pending;
};

std::string below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

class TreeRemover {
public:
    TreeRemover(std::string top, const FolderEntered& entered) : top_(std::move(top)), entered_(entered) {}

    TreeRemoval run() {
        UniqueFd folder = open_folder_at(AT_FDCWD, top_);
        if (!folder.valid()) {
            // A link, or anything else that is no folder, is removed by its own name.
            const int error = errno;
            if (error != ENOTDIR && error != ELOOP) {
                note(error, std::string());
            } else if (::unlink(top_.c_str()) != 0) {
                note(errno, std::string());
            }
            return std::move(result_);
        }
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0) {
            note(errno, std::string());
            return std::move(result_);
        }
        top_place_ = Place{st.st_dev, mount_id_of(folder.get())};
        if (!enter(std::move(folder), std::string(), std::string())) return std::move(result_);
        walk();
        if (::rmdir(top_.c_str()) != 0) note_folder_left(errno, std::string());
        return std::move(result_);
    }

private:
    // Holds the folder and lists it; false when it cannot be listed.
    bool enter(UniqueFd folder, const std::string& name, const std::string& relative) {
        Level level{std::move(folder), name, relative, {}};
        if (const int error = list_folder(level.folder.get(), level.pending)) {
            note(error, relative);
            return false;
        }
        levels_.push_back(std::move(level));
        if (entered_ && !relative.empty()) entered_(relative);
        return true;
    }

    void walk() {
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (!level.pending.empty()) {
                std::string name = std::move(level.pending.back());
                level.pending.pop_back();
                remove_entry(level, name);
                continue;
            }
            const std::string name = level.name;
            const std::string relative = level.relative;
            levels_.pop_back();
            if (!levels_.empty() && ::unlinkat(levels_.back().folder.get(), name.c_str(), AT_REMOVEDIR) != 0 &&
                errno != ENOENT) {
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
        if (levels_.size() < kMaxHeldFolders) {
            (void)enter(std::move(child), name, relative);
            return;
        }
        child.reset();
        move_up(level.folder.get(), name, relative);
    }

    void unlink_entry(int folder, const std::string& name, const std::string& relative) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) note(errno, relative);
    }

    // Whether the folder lies on the top's file system and mount; a mount point is noted.
    bool in_top_place(int folder, const std::string& relative) {
        struct stat st {};
        if (::fstat(folder, &st) != 0) {
            note(errno, relative);
            return false;
        }
        bool same = st.st_dev == top_place_.device;
        if (same && top_place_.mount >= 0) {
            const int mount = mount_id_of(folder);
            same = mount < 0 || mount == top_place_.mount;
        }
        if (!same) result_.mount_points.push_back(full_path(relative));
        return same;
    }

    void move_up(int folder, const std::string& name, const std::string& relative) {
        const int top = levels_.front().folder.get();
        for (unsigned attempt = 0; attempt < kMaxMoveUpNames; ++attempt) {
            std::string moved = kMovedUpPrefix + std::to_string(moved_up_++);
            if (::renameat(folder, name.c_str(), top, moved.c_str()) == 0) {
                levels_.front().pending.push_back(std::move(moved));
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
        return top_ + (!top_.empty() && top_.back() == '/' ? "" : "/") + relative;
    }

    const std::string top_;
    const FolderEntered& entered_;
    Place top_place_;
    std::vector<Level> levels_;
    unsigned moved_up_ = 0;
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
    if (removal.error != 0) {
        if (!text.empty()) text += "; ";
        text += fmt::format("{}: {}", PackageText(removal.failed_entry), errno_text(removal.error));
    }
    return text;
}

TreeRemoval remove_folder_tree(const std::string& path, const FolderEntered& entered) {
    return TreeRemover(path, entered).run();
}

}  // namespace vk
