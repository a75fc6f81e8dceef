/*
 * Decides whether a symbolic link's target stays inside the extraction folder, walking its
 * components from the link's depth.
 */
#include "link_target.h"

#include <algorithm>

#include "entry_paths.h"

namespace vk::detail {
namespace {

bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

LinkTargetFault link_target_fault(std::size_t depth, std::string_view target) {
    if (target.empty()) return LinkTargetFault::Empty;
    if (target.find('\0') != std::string_view::npos) return LinkTargetFault::NulByte;
    if (std::any_of(target.begin(), target.end(), [](char c) { return is_control_byte(c); })) {
        return LinkTargetFault::ControlByte;
    }
    if (target.front() == '/') return LinkTargetFault::Leaves;
    bool contained = true;
    bool named = false;
    // depth counts the levels still free to climb, and each leading ".." spends one. With depth 2,
    // "../../x" passes and "../../../x" fails. A ".." after any name, as in "a/../b", is refused
    // outright.
    for_each_component(target, [&](std::string_view component) {
        if (component != "..") {
            named = true;
        } else if (named || depth == 0) {
            contained = false;
        } else {
            --depth;
        }
    });
    return contained ? LinkTargetFault::None : LinkTargetFault::Leaves;
}

bool link_target_stays_inside(std::size_t depth, std::string_view target) {
    return link_target_fault(depth, target) == LinkTargetFault::None;
}

}  // namespace vk::detail
