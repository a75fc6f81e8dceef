// The one rule for a symbolic link's target: it must stay inside the extraction folder when it
// is resolved from the link's own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vk::detail {

// Why a link may not hold a target.
enum class LinkTargetFault : std::uint8_t {
    None = 0,
    Empty,        // no target at all
    NulByte,      // a NUL byte, which no link can hold
    ControlByte,  // another control byte (a line feed, an escape, ...)
    Leaves,       // absolute, or its ".." components climb above the extraction folder
};

// Why `target`, resolved from a folder `depth` levels below the extraction folder (0: the
// extraction folder itself), may not be a link's target: it must be a non-empty relative path
// without control bytes whose ".." components never climb above the extraction folder. A ".."
// may only lead the target: after a name it would climb from wherever that name leads when it
// is (or later becomes) a link, which the names alone cannot tell.
LinkTargetFault link_target_fault(std::size_t depth, std::string_view target);

// Whether `target` is such a target (see link_target_fault).
bool link_target_stays_inside(std::size_t depth, std::string_view target);

}  // namespace vk::detail
