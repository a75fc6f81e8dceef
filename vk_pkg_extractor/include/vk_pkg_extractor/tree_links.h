// The links of an unpacked package, checked where they finally stand: once everything has been
// extracted and moved, before anything of the package runs, every symbolic link of the tree must
// lead to a place inside it, resolved from the folder that really holds it.
#pragma once

#include <cstdint>
#include <string>

namespace vk {

struct TreeLinks {
    enum class Outcome : std::uint8_t {
        Contained = 0,   // every link stays inside the tree
        Escapes = 1,     // `link` leads outside: the package is hostile
        Unreadable = 2,  // the tree could not be read whole (`error`, at `link` when known)
    };
    Outcome outcome = Outcome::Contained;
    std::string link;    // the link (or the folder that failed), "/"-separated below the top
    std::string target;  // what the link holds, when it escapes
    int error = 0;       // errno, when unreadable
};

// Walks the tree below the folder behind `top_fd` without following any link (folders are opened
// by name in the folder that holds them, with O_NOFOLLOW) and checks the target of every link
// from the folder it stands in. Stops at the first link that leads outside. Any depth is walked
// with a bounded number of descriptors; plain files cost no more than their listing.
TreeLinks check_tree_links(int top_fd);

// The same for the folder at `folder`, opened here without following a link in its last
// component.
TreeLinks check_tree_links(const std::string& folder);

}  // namespace vk
