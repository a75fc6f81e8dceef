// The moves of the package layout: every folder is opened from the one above it, starting at
// the extraction folder's descriptor, never through a link, and every entry is renamed, created
// or read by its name in a held folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/rename.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/files/tree_walk.h"
#include "vk_common_utility/layout/package_layout.h"

namespace vk::layout {
namespace {

constexpr mode_t kCopiedFolderMode = 0777;
constexpr std::size_t kCopyBlockBytes = std::size_t{64} << 10;

// The folder `name` of `parent`; a link or anything else there is "not a folder".
UniqueFd open_inner_folder(int parent, const std::string& name, int& error) {
    UniqueFd folder = open_folder_at(parent, name);
    error = folder.valid() ? 0 : (errno == ELOOP ? ENOTDIR : errno);
    return folder;
}

// The path below the top of `path` below a folder that lies at `prefix` below the top.
std::string joined(const std::string& prefix, const std::string& path) {
    if (path.empty()) return prefix;
    return prefix.empty() ? path : prefix + "/" + path;
}

// Moves each entry of the folders it walks into their companions: a file or link by renaming
// it to a free place, a folder renamed whole to a free place or else entered and merged into
// the folder of its name, and removed once emptied. The first entry that fails ends the walk.
class MergeMoves : public TreeVisitor {
public:
    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter,
              UniqueFd& companion) override {
        const bool folder = kind == EntryKind::Folder;
        const int error = rename_without_replacing(at.folder, name, at.companion, folder);
        if (error == 0) return 0;
        if (!folder || (error != EEXIST && error != ENOTEMPTY)) return error == ENOTEMPTY ? EEXIST : error;
        int opened = 0;
        companion = open_inner_folder(at.companion, name, opened);
        enter = opened == 0;
        return opened;
    }

    int left(const WalkFolder& at, const std::string& name) override {
        return ::unlinkat(at.folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
};

// Moves the content of the folder `name` of `from` into the folder of that name of `to`,
// then removes the emptied folder. The first entry that fails stops the merge.
int merge_folder(int from, int to, const std::string& name, const std::string& at, std::string& failed_at) {
    int error = 0;
    UniqueFd target = open_inner_folder(to, name, error);
    UniqueFd source = error == 0 ? open_inner_folder(from, name, error) : UniqueFd();
    if (error != 0) {
        failed_at = at;
        return error;
    }
    MergeMoves moves;
    const WalkFailure failure = walk_tree(source.get(), target.get(), moves);
    if (failure.error != 0) {
        failed_at = joined(at, failure.at);
        return failure.error;
    }
    if (::unlinkat(from, name.c_str(), AT_REMOVEDIR) != 0) {
        failed_at = at;
        return errno;
    }
    return 0;
}

int move_entry(int from, int to, const std::string& name, const std::string& at, std::string& failed_at) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failed_at = at;
        return errno;
    }
    const bool folder = S_ISDIR(st.st_mode);
    const int error = rename_without_replacing(from, name, to, folder);
    if (error == 0) return 0;
    if (folder && (error == EEXIST || error == ENOTEMPTY)) return merge_folder(from, to, name, at, failed_at);
    failed_at = at;
    return error == ENOTEMPTY ? EEXIST : error;
}

// Copies the content of `source` to `target`, both open.
bool copy_content(int source, int target) {
    std::vector<char> block(kCopyBlockBytes);
    for (;;) {
        const ssize_t n = ::read(source, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(target, std::string_view(block.data(), static_cast<std::size_t>(n)))) return false;
    }
}

// The file `name` of `source` as a new file of `destination`. What is copied, and the mode it
// gets, is what the opened descriptor holds: no look at the name before it is trusted.
int copy_file(int source, int destination, const std::string& name) {
    UniqueFd from(::openat(source, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid()) return errno;
    struct stat opened {};
    if (::fstat(from.get(), &opened) != 0) return errno;
    if (!S_ISREG(opened.st_mode)) return EINVAL;
    const mode_t mode = opened.st_mode & 07777;
    UniqueFd to(::openat(destination, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!to.valid()) return errno;
    if (::fchmod(to.get(), mode) == 0 && copy_content(from.get(), to.get()) && to.close_checked()) return 0;
    const int error = errno != 0 ? errno : EIO;
    (void)::unlinkat(destination, name.c_str(), 0);
    return error;
}

int copy_link(int source, int destination, const std::string& name) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(source, name.c_str(), target, sizeof(target));
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= sizeof(target)) return ENAMETOOLONG;
    const std::string held(target, static_cast<std::size_t>(n));
    return ::symlinkat(held.c_str(), destination, name.c_str()) == 0 ? 0 : errno;
}

// Copies each entry of the folders it walks into their companions.
class TreeCopy : public TreeVisitor {
public:
    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter,
              UniqueFd& companion) override {
        switch (kind) {
            case EntryKind::File: return copy_file(at.folder, at.companion, name);
            case EntryKind::Link: return copy_link(at.folder, at.companion, name);
            case EntryKind::Other: return EINVAL;  // devices, fifos and sockets are not the package's
            case EntryKind::Folder: break;
        }
        if (::mkdirat(at.companion, name.c_str(), kCopiedFolderMode) != 0 && errno != EEXIST) return errno;
        int error = 0;
        companion = open_inner_folder(at.companion, name, error);
        enter = error == 0;
        return error;
    }
};

// Notes the path of everything but folders.
class FileList : public TreeVisitor {
public:
    FileList(std::string prefix, std::vector<std::string>& files) : prefix_(std::move(prefix)), files_(files) {}

    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter, UniqueFd&) override {
        enter = kind == EntryKind::Folder;
        if (!enter) files_.push_back(prefix_ + "/" + at.path_of(name));
        return 0;
    }

private:
    std::string prefix_;
    std::vector<std::string>& files_;
};

}  // namespace

UniqueFd open_top(const std::string& path) { return open_run_folder(path); }

int raise_folder(int top, std::string_view folder, std::vector<EntryMove>& moves) {
    int error = 0;
    UniqueFd source = open_inner_folder(top, std::string(folder), error);
    std::vector<std::string> names;
    if (error == 0) error = list_folder(source.get(), names);
    if (error != 0) return error;
    for (const std::string& name : names) {
        EntryMove move;
        move.name = name;
        if (name == kExtractionMarkerName) {
            // The marker tells the run's own folders: one from the package is never placed.
            move.kept = true;
        } else {
            struct stat st {};
            move.type_unknown = ::fstatat(source.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
            move.folder = !move.type_unknown && S_ISDIR(st.st_mode);
            if (!move.type_unknown) move.error = move_entry(source.get(), top, name, name, move.failed_at);
        }
        moves.push_back(std::move(move));
    }
    return 0;
}

int remove_raised_folder(int top, std::string_view folder) {
    return ::unlinkat(top, std::string(folder).c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool copy_tree(int source, int destination, std::string& failed_at, int& error) {
    TreeCopy copy;
    const WalkFailure failure = walk_tree(source, destination, copy);
    failed_at = failure.error == 0 ? std::string() : failure.at.empty() ? "." : failure.at;
    error = failure.error;
    return error == 0;
}

int list_files_below(int top, std::string_view folder, std::vector<std::string>& files) {
    int error = 0;
    UniqueFd inner = open_inner_folder(top, std::string(folder), error);
    if (error != 0) return error;
    FileList list{std::string(folder), files};
    return walk_tree(inner.get(), -1, list).error;
}

}  // namespace vk::layout
