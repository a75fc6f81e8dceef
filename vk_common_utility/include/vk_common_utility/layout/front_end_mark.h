// The mark by which the package builder knows the package's front end among the files that could
// be put in front of a package's archive. The front end holds it whole (front_end_mark()); it is
// given here in two halves so that a program that only looks for it, such as the builder, does
// not hold it whole and pass for a front end itself.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vk {

inline constexpr std::string_view kFrontEndMarkHead = "vk-update-package-front-end";
inline constexpr std::string_view kFrontEndMarkTail = ":runs-the-archive-behind-it";

// The whole mark, for the front end's executable alone to hold.
template <std::size_t N = kFrontEndMarkHead.size() + kFrontEndMarkTail.size()>
constexpr std::array<char, N> joined_front_end_mark() {
    std::array<char, N> mark{};
    std::size_t at = 0;
    for (const char c : kFrontEndMarkHead) mark[at++] = c;
    for (const char c : kFrontEndMarkTail) mark[at++] = c;
    return mark;
}

}  // namespace vk
