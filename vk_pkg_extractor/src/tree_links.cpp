#include "vk_pkg_extractor/tree_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "link_target.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

// One read of a folder's listing takes this much at most.
constexpr std::size_t kListingBytes = 32 * 1024;
// Folders held open at once on the way down. A deeper folder lets go of the highest one held,
// which is opened again as ".." of the folder below it (and compared with what it was) once the
// walk comes back up to it: any depth is walked with this many descriptors.
constexpr std::size_t kMaxHeldFolders = 64;

// The kernel's record of one listed name (getdents64, which glibc 2.17 does not wrap).
struct ListedName {
    std::uint64_t inode;
    std::int64_t next_offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// A folder on the way down: the folders below it that are still to be walked.
struct Level {
    UniqueFd folder;  // invalid while let go
    std::string name;  // in the folder above ("" for the top)
    std::vector<std::string> subfolders;
    std::size_t next = 0;
    // The folder's identity, recorded when its descriptor is let go.
    dev_t device = 0;
    ino_t inode = 0;
};

bool is_dot_or_dot_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

class LinkWalk {
public:
    TreeLinks walk(UniqueFd top) {
        levels_.push_back(Level{std::move(top), std::string(), {}, 0, 0, 0});
        if (!list_back()) return result_;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.subfolders.size()) {
                if (!ascend()) return result_;
                continue;
            }
            const std::string& name = level.subfolders[level.next++];
            UniqueFd inner = open_folder_at(level.folder.get(), name);
            if (!inner.valid()) {
                unreadable(path_to(name), errno);
                return result_;
            }
            levels_.push_back(Level{std::move(inner), name, {}, 0, 0, 0});
            if (levels_.size() - lowest_held_ > kMaxHeldFolders && !let_go_of_highest()) return result_;
            if (!list_back()) return result_;
        }
        return result_;
    }

private:
    // The path below the top of `name` in the deepest folder ("" names that folder itself).
    std::string path_to(std::string_view name) const {
        std::string path;
        for (const Level& level : levels_) {
            if (level.name.empty()) continue;
            if (!path.empty()) path += '/';
            path += level.name;
        }
        if (!name.empty()) {
            if (!path.empty()) path += '/';
            path += name;
        }
        return path;
    }

    bool unreadable(std::string path, int error) {
        result_.outcome = TreeLinks::Outcome::Unreadable;
        result_.link = std::move(path);
        result_.error = error;
        return false;
    }

    // Lists the deepest folder: its links are checked at once, its folders kept for later.
    bool list_back() {
        Level& level = levels_.back();
        alignas(ListedName) char buffer[kListingBytes];
        for (;;) {
            const long read = ::syscall(SYS_getdents64, level.folder.get(), buffer, sizeof(buffer));
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) return unreadable(path_to(""), errno);
            if (read == 0) return true;
            for (long at = 0; at < read;) {
                const auto* listed = reinterpret_cast<const ListedName*>(buffer + at);
                at += listed->length;
                if (is_dot_or_dot_dot(listed->name)) continue;
                if (!take(level, listed->name, listed->type)) return false;
            }
        }
    }

    // One listed name of `level`: a folder is kept, a link checked, anything else passed over.
    bool take(Level& level, const char* name, unsigned char type) {
        if (type == DT_UNKNOWN) {
            // Some file systems do not tell the type in the listing.
            struct stat st {};
            if (::fstatat(level.folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return unreadable(path_to(name), errno);
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            level.subfolders.emplace_back(name);
            return true;
        }
        if (type != DT_LNK) return true;
        char target[PATH_MAX];
        const ssize_t size = ::readlinkat(level.folder.get(), name, target, sizeof(target));
        if (size < 0) return unreadable(path_to(name), errno);
        if (static_cast<std::size_t>(size) >= sizeof(target)) return unreadable(path_to(name), ENAMETOOLONG);
        const std::string_view held(target, static_cast<std::size_t>(size));
        if (detail::link_target_stays_inside(levels_.size() - 1, held)) return true;
        result_.outcome = TreeLinks::Outcome::Escapes;
        result_.link = path_to(name);
        result_.target = std::string(held);
        return false;
    }

    // Closes the highest folder still held, after noting what it is.
    bool let_go_of_highest() {
        Level& level = levels_[lowest_held_];
        struct stat st {};
        if (::fstat(level.folder.get(), &st) != 0) return unreadable(path_to(""), errno);
        level.device = st.st_dev;
        level.inode = st.st_ino;
        level.folder.reset();
        ++lowest_held_;
        return true;
    }

    // Leaves the deepest folder; the one above it is opened again when it was let go, and must
    // be the folder it was.
    bool ascend() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.empty() || levels_.back().folder.valid()) return true;
        Level& above = levels_.back();
        UniqueFd again = open_folder_at(done.folder.get(), "..");
        struct stat st {};
        if (!again.valid() || ::fstat(again.get(), &st) != 0) return unreadable(path_to(""), errno);
        if (st.st_dev != above.device || st.st_ino != above.inode) return unreadable(path_to(""), ESTALE);
        above.folder = std::move(again);
        lowest_held_ = levels_.size() - 1;
        return true;
    }

    std::vector<Level> levels_;
    std::size_t lowest_held_ = 0;
    TreeLinks result_;
};

}  // namespace

TreeLinks check_tree_links(int top_fd) {
    // A descriptor of the walk's own: the listing moves its position, not the caller's.
    UniqueFd top(::openat(top_fd, ".", kFolderOpenFlags));
    if (!top.valid()) {
        TreeLinks result;
        result.outcome = TreeLinks::Outcome::Unreadable;
        result.error = errno;
        return result;
    }
    return LinkWalk().walk(std::move(top));
}

TreeLinks check_tree_links(const std::string& folder) {
    UniqueFd top(::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
        TreeLinks result;
        result.outcome = TreeLinks::Outcome::Unreadable;
        result.error = errno;
        return result;
    }
    return check_tree_links(top.get());
}

}  // namespace vk
