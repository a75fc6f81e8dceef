#include "vk_common_utility/files/path_resolver.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/path_names.h"
#include "vk_common_utility/files/private_folder.h"
#include "vk_common_utility/files/rename.h"
#include "vk_common_utility/files/start_folder.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

// A link itself, opened to read its owner and its text in one piece.
constexpr int kLinkOpenFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
std::string joined(const std::string& folder, std::string_view name) { return joined_path(folder, name); }

// What the folders on the way must be, beside the rule for every path.
enum class WayRule {
    Any,
    // Root's: the run's log folders.
    RootsFolders,
    // Root's, and no user but root can rename anything of root's in them: fixed folders whose
    // names decide for every run of root's (the instance lock's, the temporary bases).
    OnlyRootRenames,
};

class Walk {
public:
    Walk(const std::string& path, bool make, mode_t mode, int start, WayRule rule = WayRule::Any)
        : make_(make), rule_(rule), mode_(mode) {
        place_.error = 0;
        if (path.empty()) {
            fail(ENOENT, "the path is empty");
            return;
        }
        if (path.size() >= PATH_MAX) {
            fail(ENAMETOOLONG, fmt::format("the path is {} bytes long: {}", path.size(), errno_text(ENAMETOOLONG)));
            return;
        }
        const bool absolute = path.front() == '/';
        if (absolute) shown_.push_back('/');
        // A relative path that names no folder to start from is the administrator's: it is walked
        // from the folder the run started in.
        const int from = absolute || start != AT_FDCWD ? start : start_folder();
        folder_ = UniqueFd(::openat(from, absolute ? "/" : ".", kFolderOpenFlags));
        if (!folder_.valid() || ::fstat(folder_.get(), &status_) != 0) {
            fail(errno, fmt::format("{}: {}", absolute ? "/" : "the working folder", errno_text(errno)));
            return;
        }
        if (!way_rule_kept(status_, absolute ? "/" : "the working folder")) return;
        // "a/b/" names what "a/b" names.
        prepend(without_trailing_slashes(path));
    }

    // Walks every name but the last (`all`: the last too, followed like the others).
    ResolvedPlace finish(bool all) {
        while (place_.error == 0 && !names_.empty()) {
            std::string name = std::move(names_.front());
            names_.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                up();
            } else if (names_.empty() && !all) {
                place_.name = std::move(name);
            } else {
                enter(name);
            }
        }
        if (place_.error != 0) return std::move(place_);
        place_.holder = std::move(folder_);
        place_.controller = status_.st_uid;
        return std::move(place_);
    }

private:
    void fail(int error, std::string reason) {
        place_.error = error;
        place_.reason = std::move(reason);
    }

    void fail_errno(int error, const std::string& shown) { fail(error, fmt::format("{}: {}", shown, errno_text(error))); }

    // The names of `path` go before those still to be walked.
    void prepend(std::string_view path) {
        std::deque<std::string> names;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            names.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        names_.insert(names_.begin(), names.begin(), names.end());
    }

    // Whether a place of `owner` may be reached from the place walked so far, which its owner
    // controls; the refusal names it.
    bool may_reach(uid_t owner, const std::string& shown) {
        const uid_t controller = status_.st_uid;
        if (controller == 0 || owner == controller) return true;
        fail(EACCES, fmt::format("{} is {}'s but is reached through {}, which {} controls", shown, owner_text(owner),
                                 shown_.empty() ? std::string("the working folder") : shown_,
                                 owner_text(controller)));
        return false;
    }

    // The run's own folders are reached through folders of root's: a folder of a user's on the
    // way, or one that a link leads to, refuses the path; so does, under OnlyRootRenames, a
    // folder of root's in which others can rename what is in it.
    bool way_rule_kept(const struct stat& folder, const std::string& shown) {
        if (rule_ == WayRule::Any) return true;
        if (folder.st_uid != 0) {
            fail(EACCES, fmt::format("{} is a folder of {}, not of root", shown, owner_text(folder.st_uid)));
            return false;
        }
        if (rule_ == WayRule::RootsFolders || only_root_renames_roots_things_in(folder)) return true;
        fail(EACCES, fmt::format("{} can be written by group or others and is not sticky: users other than root "
                                 "can rename what is in it",
                                 shown));
        return false;
    }

    void move_to(UniqueFd folder, const struct stat& status, std::string shown) {
        if (!way_rule_kept(status, shown)) return;
        folder_ = std::move(folder);
        status_ = status;
        shown_ = std::move(shown);
    }

    void up() {
        UniqueFd parent(::openat(folder_.get(), "..", kFolderOpenFlags));
        struct stat status {};
        const std::string shown = joined(shown_, "..");
        if (!parent.valid() || ::fstat(parent.get(), &status) != 0) return fail_errno(errno, shown);
        if (!may_reach(status.st_uid, shown)) return;
        move_to(std::move(parent), status, shown);
    }

    void enter(const std::string& name) {
        const std::string shown = joined(shown_, name);
        UniqueFd folder(::openat(folder_.get(), name.c_str(), kFolderOpenFlags));
        if (!folder.valid()) {
            const int error = errno;
            if (error == ENOENT && make_) return make(name, shown);
            if (error == ELOOP || error == ENOTDIR) return follow(name, shown, error);
            return fail_errno(error, shown);
        }
        struct stat status {};
        if (::fstat(folder.get(), &status) != 0) return fail_errno(errno, shown);
        // A folder of root's that no one else can write is root's place wherever it stands: what
        // is in it, root alone decided (a folder that another run of root's made above the same
        // target, say).
        if (!roots_alone(status) && !may_reach(status.st_uid, shown)) return;
        move_to(std::move(folder), status, shown);
    }

    // A missing folder on the way, made now where no user can put anything in its place and
    // published at its name once it is held (make_folder_privately()). One that someone else
    // made at the name meanwhile is taken only when it is a folder of this user's that nobody
    // else can write.
    void make(const std::string& name, const std::string& shown) {
        // Made in a place that a user controls, it is that user's, as if the user had made it.
        const uid_t owner = status_.st_uid != 0 && ::geteuid() == 0 ? status_.st_uid : kOwnerKept;
        PrivatelyMade made = make_folder_privately(folder_.get(), name, mode_, owner);
        struct stat status {};
        if (made.folder.valid()) {
            if (::fstat(made.folder.get(), &status) != 0) return fail_errno(errno, shown);
            place_.made.push_back(MadeFolder{std::move(folder_), name, status.st_dev, status.st_ino});
            return move_to(std::move(made.folder), status, shown);
        }
        if (made.meddled) {
            return fail(EEXIST, fmt::format("{}: something else was put where the run was making it", shown));
        }
        if (made.error != EEXIST)
            return fail(made.error, fmt::format("{}: {}", shown, rename_failure_text(made.error)));
        UniqueFd folder(::openat(folder_.get(), name.c_str(), kFolderOpenFlags));
        if (!folder.valid()) {
            const int error = errno;
            const bool link =
                ::fstatat(folder_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
            return fail(link ? ELOOP : error, link ? fmt::format("{} was made a symbolic link meanwhile", shown)
                                                   : fmt::format("{}: {}", shown, errno_text(error)));
        }
        if (::fstat(folder.get(), &status) != 0) return fail_errno(errno, shown);
        if (status.st_uid != ::geteuid() || others_can_write(status)) {
            return fail(EEXIST, fmt::format("{} was made by {} meanwhile", shown, owner_text(status.st_uid)));
        }
        move_to(std::move(folder), status, shown);
    }

    // Whether the link `link` (its status) in the folder walked so far was decided by root or by
    // the folder's owner alone; the refusal says why not.
    bool link_decided_by_owner(const struct stat& link, const std::string& shown) {
        if (link.st_uid == status_.st_uid && (link.st_uid != 0 || !others_can_rename_in(status_))) return true;
        if (link.st_uid == 0 && !others_can_write(status_)) return true;
        if (link.st_uid != 0) {
            fail(EACCES, fmt::format("{} is a symbolic link of {} in a folder of {}", shown, owner_text(link.st_uid),
                                     owner_text(status_.st_uid)));
        } else {
            fail(EACCES, fmt::format("{} is a symbolic link in a folder that other users can write", shown));
        }
        return false;
    }

    void follow(const std::string& name, const std::string& shown, int open_error) {
        UniqueFd link(::openat(folder_.get(), name.c_str(), kLinkOpenFlags));
        struct stat status {};
        if (!link.valid() || ::fstat(link.get(), &status) != 0) return fail_errno(errno, shown);
        if (!S_ISLNK(status.st_mode)) return fail_errno(open_error == ELOOP ? ENOTDIR : open_error, shown);
        if (++links_ > kMaxLinksInPath) {
            return fail(ELOOP, fmt::format("{}: more than {} symbolic links", shown, kMaxLinksInPath));
        }
        if (!may_reach(status.st_uid == 0 ? status_.st_uid : status.st_uid, shown)) return;
        if (!link_decided_by_owner(status, shown)) return;
        char text[PATH_MAX];
        const ssize_t size = ::readlinkat(link.get(), "", text, sizeof(text));
        if (size < 0) return fail_errno(errno, shown);
        if (static_cast<std::size_t>(size) >= sizeof(text)) return fail_errno(ENAMETOOLONG, shown);
        const std::string target(text, static_cast<std::size_t>(size));
        if (target.empty()) return fail_errno(ENOENT, shown);
        if (target.front() == '/') {
            UniqueFd top(::open("/", kFolderOpenFlags));
            struct stat top_status {};
            if (!top.valid() || ::fstat(top.get(), &top_status) != 0) return fail_errno(errno, "/");
            shown_ = shown;  // the refusal below names the link it came through
            if (!may_reach(top_status.st_uid, fmt::format("/ (where {} leads)", shown))) return;
            move_to(std::move(top), top_status, "/");
        }
        prepend(target);
    }

    bool make_;
    WayRule rule_;
    mode_t mode_;
    UniqueFd folder_;
    struct stat status_ {};
    std::string shown_;
    int links_ = 0;
    std::deque<std::string> names_;
    ResolvedPlace place_;
};

}  // namespace

ResolvedPlace resolve_holder(const std::string& path, int start) { return Walk(path, false, 0, start).finish(false); }

ResolvedPlace resolve_holder_making(const std::string& path, mode_t mode, int start) {
    return Walk(path, true, mode, start).finish(false);
}

ResolvedPlace resolve_root_holder_making(const std::string& path, mode_t mode) {
    return Walk(path, true, mode, AT_FDCWD, WayRule::RootsFolders).finish(false);
}

ResolvedPlace resolve_root_folder(const std::string& path, bool make, mode_t mode) {
    return Walk(path, make, mode, AT_FDCWD, WayRule::OnlyRootRenames).finish(true);
}

ResolvedPlace resolve_folder(const std::string& path, int start) { return Walk(path, false, 0, start).finish(true); }

ResolvedPlace resolve_folder_making(const std::string& path, mode_t mode, int start) {
    return Walk(path, true, mode, start).finish(true);
}

bool entry_allowed(const ResolvedPlace& place, const struct stat& entry, std::string& reason) {
    if (place.controller == 0 || entry.st_uid == place.controller) return true;
    reason = fmt::format("{} is {}'s in a folder that {} controls", place.name, owner_text(entry.st_uid),
                         owner_text(place.controller));
    return false;
}

}  // namespace vk
