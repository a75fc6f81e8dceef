// The entries that a payload folder becomes, listed before anything is written, and the rules of
// the package that they must keep: a name that every reader of the archive takes alike, and the
// package's layout (vk_common_utility/layout/entry_places.h), asked of the same modules the package asks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vk::tools::detail {

struct TreeEntry {
    std::filesystem::path path;  // in the payload folder
    std::string name;            // in the archive: "/" separators, a folder's ending in "/"
    bool folder = false;
};

// The entries of the tree below `payload`, depth first, names sorted at each level. false with
// the reason (the names included) when an entry is neither a file, a link to a file nor a
// folder, when a name would not come back as it is, or when the package would refuse the
// entries: two that meet where the run places them, or one in the place of the extraction
// folder's marker.
bool list_payload(const std::filesystem::path& payload, std::vector<TreeEntry>& entries, std::string& error);

}  // namespace vk::tools::detail
