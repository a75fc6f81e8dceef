// The one rule by which two version texts are ordered.
#pragma once

#include <cstdint>
#include <string_view>

namespace vk {

// Results of version_compare; callers may also test the sign.
inline constexpr std::int8_t kVersionLess = -1;    // `current` is the higher version (or see below)
inline constexpr std::int8_t kVersionEqual = 0;    // the texts are equal byte for byte
inline constexpr std::int8_t kVersionGreater = 1;  // `new_version` is the higher version

// Compares the version found on the machine (`current`) with the version it is compared
// with (`new_version`). The texts are cut into parts at '.', '_' and '-'; the shorter list
// is padded with "0" parts; numeric parts compare as numbers, other parts as bytes. Texts
// that differ but whose parts are all equal (separators, leading zeros, trailing zero parts)
// give kVersionLess.
std::int8_t version_compare(std::string_view current, std::string_view new_version);

}  // namespace vk
