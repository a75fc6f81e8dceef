#include "link_target.h"

#include <algorithm>

#include "entry_paths.h"

namespace vk::detail {
namespace {

bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

bool link_target_stays_inside(std::size_t depth, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    if (std::any_of(target.begin(), target.end(), [](char c) { return is_control_byte(c); })) return false;
    bool contained = true;
    bool named = false;
    for_each_component(target, [&](std::string_view component) {
        if (component != "..") {
            named = true;
        } else if (named || depth == 0) {
            contained = false;
        } else {
            --depth;
        }
    });
    return contained;
}

}  // namespace vk::detail
