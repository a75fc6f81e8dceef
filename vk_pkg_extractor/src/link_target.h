// The one rule for a symbolic link's target: it must stay inside the extraction folder when it
// is resolved from the link's own folder.
#pragma once

#include <cstddef>
#include <string_view>

namespace vk::detail {

// Whether `target`, resolved from a folder `depth` levels below the extraction folder (0: the
// extraction folder itself), stays inside it. The target must be a non-empty relative path
// without control bytes whose ".." components never climb above the extraction folder. A ".."
// may only lead the target: after a name it would climb from wherever that name leads when it
// is (or later becomes) a link, which the names alone cannot tell.
bool link_target_stays_inside(std::size_t depth, std::string_view target);

}  // namespace vk::detail
