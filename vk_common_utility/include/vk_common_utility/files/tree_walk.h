// The one walk of a folder tree. Every folder is opened by its name in the folder that holds it,
// never through a symbolic link, and listed whole before its entries are visited, in the order
// the system lists them; a folder is entered right where it is met (depth first). Any depth is
// walked with a bounded number of descriptors: below kMaxHeldLevels folders the walk lets go of
// the highest one it holds, noting what it is, and opens it again as ".." of the folder below it
// once it comes back up there; a folder that is not the one it let go of ends the walk (ESTALE).
// A folder met again below itself (a bind mount) is not entered twice.
//
// A walk may carry a companion folder beside each folder it enters (the place a move or copy
// writes to); the companions are let go of and opened again the same way.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

enum class EntryKind : unsigned char { Folder, File, Link, Other };

// The folder whose entries are visited.
struct WalkFolder {
    int folder;               // held descriptor of the folder
    int companion;            // held descriptor of its companion; -1 when it has none
    const std::string& path;  // "/"-separated below the top ("" for the top)
    std::size_t depth;        // 0 for the top

    // The path below the top of the entry `name` of this folder.
    std::string path_of(const std::string& name) const { return path.empty() ? name : path + "/" + name; }
};

class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;
    // An entry of `at`: 0 to go on, or the errno that ends the walk. A folder is entered when
    // `enter` is set, with `companion` (when made valid) held beside it.
    virtual int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter,
                      UniqueFd& companion) = 0;
    // The folder `name` of `at` that `entry` asked to enter is open on `folder`, not listed yet:
    // 0 to go on (clearing `enter` passes over it), or the errno that ends the walk.
    virtual int opened(const WalkFolder& at, const std::string& name, int folder, bool& enter) {
        (void)at;
        (void)name;
        (void)folder;
        (void)enter;
        return 0;
    }
    // The folder `name` of `at` that `entry` asked to enter could not be opened or listed, or,
    // where the listing tells no type, the entry could not be looked at, for `error`: that ends
    // the walk unless the visitor passes over it (0).
    virtual int unentered(const WalkFolder& at, const std::string& name, int error) {
        (void)at;
        (void)name;
        return error;
    }
    // The folder `name` of `at`, entered before, has been walked through: 0 or an errno.
    virtual int left(const WalkFolder& at, const std::string& name) {
        (void)at;
        (void)name;
        return 0;
    }
    // The folder `name` of `at` leads to a folder already on the walk's path: ELOOP ends the
    // walk unless the visitor passes over it (0).
    virtual int looped(const WalkFolder& at, const std::string& name) {
        (void)at;
        (void)name;
        return ELOOP;
    }
};

// Folders held open at once on the way down (twice that with companions).
inline constexpr std::size_t kMaxHeldLevels = 64;

struct WalkFailure {
    int error = 0;   // errno of what ended the walk; 0 when it went through
    std::string at;  // where below the top ("" for the top itself)
};

// Walks the tree of the folder behind `top` (a descriptor of the walk's own is taken, so the
// caller's stays where it is), with `companion` (-1: none) beside it.
WalkFailure walk_tree(int top, int companion, TreeVisitor& visitor);

// Points of the walk where a test takes a hand.
struct WalkSeams {
    // The listing tells no entry's type, as on file systems that leave it out.
    bool hide_types = false;
    // Called each time a folder below the top has been entered, with its path.
    std::function<void(const std::string& path)> entered;
};
// The seams every walk in this process uses from now on; a test sets them and puts them back.
void set_walk_seams(WalkSeams seams);

}  // namespace vk
