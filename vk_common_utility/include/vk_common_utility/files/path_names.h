// The names that make up a path, as the file layer reads them.
#pragma once

#include <string>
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

// Whether `name` is one of the two names every folder lists for itself and the one above it.
inline bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

// `path` without the slashes it ends with; "/" stays "/" ("a/b/" names what "a/b" names).
inline std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The path of `name` in the folder at `folder`, with one slash between them.
inline std::string joined_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace vk
