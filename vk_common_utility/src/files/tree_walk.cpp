#include "vk_common_utility/files/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/same_file.h"

namespace vk {
namespace {

// A folder whose listing fails is taken off again with the one above it still held.
static_assert(kMaxHeldLevels >= 2, "the walk holds the deepest folder and the one above it");

WalkSeams& seams() {
    static WalkSeams current;
    return current;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool same(const struct stat& st) const { return same_file(st, device, inode); }
    bool operator==(const Identity&) const = default;
};

// A folder on the way down, with the entries it still has to visit.
struct Level {
    UniqueFd folder;     // invalid while let go
    UniqueFd companion;  // invalid while let go, or when it has none
    bool has_companion = false;
    std::string name;  // in the folder above ("" for the top)
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
    Identity identity;
    Identity companion_identity;
};

int identity_of(int fd, Identity& identity) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    identity = Identity{st.st_dev, st.st_ino};
    return 0;
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISREG(mode)) return EntryKind::File;
    return EntryKind::Other;
}

EntryKind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::Folder;
        case DT_LNK: return EntryKind::Link;
        case DT_REG: return EntryKind::File;
        default: return EntryKind::Other;
    }
}

class Walk {
public:
    explicit Walk(TreeVisitor& visitor) : visitor_(visitor) {}

    WalkFailure run(UniqueFd top, UniqueFd companion) {
        Level level;
        level.folder = std::move(top);
        level.has_companion = companion.valid();
        level.companion = std::move(companion);
        if (!push(std::move(level))) return failure_;
        while (!levels_.empty()) {
            Level& current = levels_.back();
            if (current.next == current.entries.size()) {
                if (levels_.size() == 1) break;
                if (!ascend()) return failure_;
                continue;
            }
            const FolderEntry listed = current.entries[current.next++];
            if (!visit(current, listed)) return failure_;
        }
        return failure_;
    }

private:
    WalkFolder here() const {
        const Level& level = levels_.back();
        return WalkFolder{level.folder.get(), level.has_companion ? level.companion.get() : -1, path_,
                          levels_.size() - 1};
    }

    bool fail(int error, std::string at) {
        failure_.error = error;
        failure_.at = std::move(at);
        return false;
    }

    bool visit(const Level& level, const FolderEntry& listed) {
        const WalkFolder at = here();
        EntryKind kind = kind_of_type(listed.type);
        if (listed.type == DT_UNKNOWN) {
            // Some file systems do not tell the type in the listing.
            struct stat st {};
            if (::fstatat(level.folder.get(), listed.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return unentered(at, listed.name, errno);
            }
            kind = kind_of_mode(st.st_mode);
        }
        bool enter = false;
        UniqueFd companion;
        if (const int error = visitor_.entry(at, listed.name, kind, enter, companion)) {
            return fail(error, at.path_of(listed.name));
        }
        if (!enter || kind != EntryKind::Folder) return true;
        Level inner;
        inner.folder = open_folder_at(level.folder.get(), listed.name);
        if (!inner.folder.valid()) return unentered(at, listed.name, errno);
        inner.has_companion = companion.valid();
        inner.companion = std::move(companion);
        inner.name = listed.name;
        if (const int error = identity_of(inner.folder.get(), inner.identity)) {
            return fail(error, at.path_of(listed.name));
        }
        if (const int error = visitor_.opened(at, listed.name, inner.folder.get(), enter)) {
            return fail(error, at.path_of(listed.name));
        }
        if (!enter) return true;
        if (on_path(inner.identity)) {
            const int error = visitor_.looped(at, listed.name);
            return error == 0 || fail(error, at.path_of(listed.name));
        }
        return push(std::move(inner));
    }

    // The entry `name` of `at` was not looked at or entered for `error`; the visitor tells whether
    // the walk goes on.
    bool unentered(const WalkFolder& at, const std::string& name, int error) {
        const int kept = visitor_.unentered(at, name, error);
        return kept == 0 || fail(kept, at.path_of(name));
    }

    bool on_path(const Identity& identity) const {
        for (const Level& level : levels_) {
            if (level.identity == identity) return true;
        }
        return false;
    }

    // Holds the folder as the deepest one and lists it.
    bool push(Level level) {
        const bool top = levels_.empty();
        if (top) {
            if (const int error = identity_of(level.folder.get(), level.identity)) return fail(error, std::string());
        } else {
            if (!path_.empty()) path_ += '/';
            path_ += level.name;
        }
        if (level.has_companion) {
            if (const int error = identity_of(level.companion.get(), level.companion_identity)) {
                return fail(error, path_);
            }
        }
        levels_.push_back(std::move(level));
        if (levels_.size() - lowest_held_ > kMaxHeldLevels) let_go_of_highest();
        if (!top && seams().entered) seams().entered(path_);
        const int error = list_back();
        if (error == 0) return true;
        if (top) return fail(error, path_);
        // Not listed, the folder is left as if it had not been entered. The one above it is
        // still held: a push lets go of the highest of at least two held folders.
        const std::string name = drop_back().name;
        return unentered(here(), name, error);
    }

    // 0, or the errno of a listing that failed.
    int list_back() {
        Level& level = levels_.back();
        const int error = list_folder_entries(level.folder.get(), level.entries);
        if (seams().hide_types) {
            for (FolderEntry& entry : level.entries) entry.type = DT_UNKNOWN;
        }
        return error;
    }

    // Closes the highest folder still held; its identity was noted when it was entered.
    void let_go_of_highest() {
        Level& level = levels_[lowest_held_];
        level.folder.reset();
        level.companion.reset();
        ++lowest_held_;
    }

    // The folder `name` of the folder open on `below`, opened again as "..", must be the one
    // `identity` names.
    static UniqueFd open_again(int below, const Identity& identity, int& error) {
        UniqueFd again(::openat(below, "..", kFolderOpenFlags));
        struct stat st {};
        if (!again.valid() || ::fstat(again.get(), &st) != 0) {
            error = errno;
            return UniqueFd();
        }
        if (!identity.same(st)) {
            error = ESTALE;
            return UniqueFd();
        }
        return again;
    }

    // Takes the deepest folder off the walk's path.
    Level drop_back() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        const std::size_t slash = path_.rfind('/');
        path_.resize(slash == std::string::npos ? 0 : slash);
        return done;
    }

    // Leaves the deepest folder; the one above it is opened again when it was let go.
    bool ascend() {
        Level done = drop_back();
        Level& above = levels_.back();
        if (!above.folder.valid()) {
            int error = 0;
            above.folder = open_again(done.folder.get(), above.identity, error);
            if (!above.folder.valid()) return fail(error, path_);
            if (above.has_companion) {
                if (!done.has_companion) return fail(ESTALE, path_);
                above.companion = open_again(done.companion.get(), above.companion_identity, error);
                if (!above.companion.valid()) return fail(error, path_);
            }
            lowest_held_ = levels_.size() - 1;
        }
        done.folder.reset();
        done.companion.reset();
        if (const int error = visitor_.left(here(), done.name)) return fail(error, here().path_of(done.name));
        return true;
    }

    TreeVisitor& visitor_;
    std::vector<Level> levels_;
    std::size_t lowest_held_ = 0;
    std::string path_;
    WalkFailure failure_;
};

}  // namespace

WalkFailure walk_tree(int top, int companion, TreeVisitor& visitor) {
    // Descriptors of the walk's own: the listing moves their position, not the caller's.
    UniqueFd own(::openat(top, ".", kFolderOpenFlags));
    if (!own.valid()) return WalkFailure{errno, std::string()};
    UniqueFd own_companion;
    if (companion >= 0) {
        own_companion = UniqueFd(::openat(companion, ".", kFolderOpenFlags));
        if (!own_companion.valid()) return WalkFailure{errno, std::string()};
    }
    return Walk(visitor).run(std::move(own), std::move(own_companion));
}

void set_walk_seams(WalkSeams replacement) { seams() = std::move(replacement); }

}  // namespace vk
