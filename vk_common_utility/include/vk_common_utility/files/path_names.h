// The names that make up a path, as the file layer reads them.
#pragma once

#include <string_view>

namespace vk {

// Calls `visit` with each component of a "/"-separated path, skipping empty and "." ones.
template <typename Visit>
void for_each_component(std::string_view path, Visit visit) {
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!component.empty() && component != ".") visit(component);
    }
}

}  // namespace vk
