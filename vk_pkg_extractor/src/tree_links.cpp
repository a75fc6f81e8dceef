/*
 * Walks a folder tree from a descriptor and reads each symbolic link's target relative to the
 * folder that holds it, checking that the target stays inside the tree from the link's depth. The
 * first link that leads outside, or that cannot be read, ends the walk. check_tree_links turns the
 * walk's failure into a TreeLinks outcome: the link's place with either its target or the errno.
 * The path overload opens the top folder without following a link there.
 */
#include "vk_pkg_extractor/tree_links.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "link_target.h"
#include "vk_common_utility/files/tree_walk.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

// Enters every folder and checks each link from the folder it stands in.
class LinkCheck : public TreeVisitor {
public:
    // Only folders are entered, so links are checked but never followed; a nonzero return is what
    // check_tree_links reads back as the walk's error.
    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter, UniqueFd&) override {
        enter = kind == EntryKind::Folder;
        if (kind != EntryKind::Link) return 0;
        char target[PATH_MAX];
        const ssize_t size = ::readlinkat(at.folder, name.c_str(), target, sizeof(target));
        if (size < 0) return errno;
        // readlinkat truncates without a NUL, so a target that fills the whole buffer may be cut
        // and is refused instead of checked.
        if (static_cast<std::size_t>(size) >= sizeof(target)) return ENAMETOOLONG;
        const std::string_view held(target, static_cast<std::size_t>(size));
        if (detail::link_target_stays_inside(at.depth, held)) return 0;
        escaping_target = std::string(held);
        return kEscapes;
    }

    // Not an errno: the walk ended at a link that leads outside.
    static constexpr int kEscapes = -1;
    std::string escaping_target;
};

}  // namespace

TreeLinks check_tree_links(int top_fd) {
    LinkCheck check;
    const WalkFailure failure = walk_tree(top_fd, -1, check);
    TreeLinks result;
    if (failure.error == 0) return result;
    // The failing link is reported for both outcomes.
    result.link = failure.at;
    if (failure.error == LinkCheck::kEscapes) {
        result.outcome = TreeLinks::Outcome::Escapes;
        result.target = check.escaping_target;
    } else {
        result.outcome = TreeLinks::Outcome::Unreadable;
        result.error = failure.error;
    }
    return result;
}

TreeLinks check_tree_links(const std::string& folder) {
    // With O_NOFOLLOW, a top path that is itself a link fails to open and is reported as
    // unreadable with its errno.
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
