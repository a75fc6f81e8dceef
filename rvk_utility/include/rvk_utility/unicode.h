// UTF-8, UTF-16 and UTF-32 conversions of the RVK and SP utilities. None of them depends on
// the process locale: narrow text is always UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rvk {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The RVK decoder: the bytes before the first zero byte, decoded without validating
// continuation bytes; characters above U+FFFF become surrogate pairs. A lead byte F8-FF
// becomes U+FFFD; a sequence cut off by the end of the text ends the decoding.
std::u16string decode_utf8_units(std::string_view text);

// The RVK encoder: surrogate pairs are joined, every other unit (a lone surrogate too) is
// written on its own.
std::string encode_utf8_units(std::u16string_view units);

// Strict UTF-8 to code points: nullopt for any invalid, overlong, surrogate or truncated
// sequence. Zero bytes are kept.
std::optional<std::wstring> utf8_to_wide(std::string_view text);

// Strict code points to UTF-8: nullopt when a character is a surrogate or above U+10FFFF.
std::optional<std::string> wide_to_utf8(std::wstring_view text);

// UTF-16 bytes (without their byte-order mark) to code points; pairs are joined, lone
// surrogates and a trailing odd byte become U+FFFD.
std::wstring utf16_bytes_to_wide(std::string_view bytes, bool big_endian);

}  // namespace rvk
