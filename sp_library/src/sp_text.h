// Algorithms shared by SPString and SPUString, on narrow or wide text alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "rvk_utility/unicode.h"
#include "sp_library/sp_string.h"

namespace sp::detail {

// Strict UTF-8 to wide text; empty when the text is not UTF-8.
inline std::wstring narrow_to_wide(std::string_view text) { return rvk::utf8_to_wide(text).value_or(std::wstring()); }

// UTF-8 form of wide text; empty when a character has none.
inline std::string wide_to_narrow(std::wstring_view text) { return rvk::wide_to_utf8(text).value_or(std::string()); }

template <typename... Arguments>
std::string format_number(const char* format, Arguments... arguments) {
    char text[64];
    std::snprintf(text, sizeof text, format, arguments...);
    return text;
}

template <typename Char>
Char fold_ascii(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// strcmp/wcscmp, or their case-insensitive forms (ASCII letters), on the zero-terminated texts.
template <typename Char>
int compare_text(const Char* first, const Char* second, std::int32_t mode) {
    const bool fold = mode == kSPCompareIgnoreCase;
    for (;; ++first, ++second) {
        using Unsigned = std::make_unsigned_t<Char>;
        // Char's own unsigned type: no sign extension (the check's finding here is a false positive).
        // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c)
        const auto a = static_cast<Unsigned>(fold ? fold_ascii(*first) : *first);
        // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c)
        const auto b = static_cast<Unsigned>(fold ? fold_ascii(*second) : *second);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

template <typename Text>
Text trim_spaces(const Text& text) {
    const auto first = text.find_first_not_of(typename Text::value_type(' '));
    if (first == Text::npos) return Text();
    const auto last = text.find_last_not_of(typename Text::value_type(' '));
    return text.substr(first, last - first + 1);
}

// Turns spaces into newlines so that lines stay within the width where a space allows; a
// line without any space in reach is stepped over by width + 1 characters.
template <typename Text>
Text word_wrap(Text text, std::size_t width) {
    using Char = typename Text::value_type;
    if (text.size() <= width || text.find(Char(' ')) == Text::npos) return text;
    std::size_t line = 0;  // first character of the current line
    while (line < text.size() && text.size() - line > width) {
        const auto newline = text.find(Char('\n'), line);
        if (newline != Text::npos && newline - line <= width) {
            line = newline + 1;
            continue;
        }
        const auto space = text.rfind(Char(' '), line + width);
        if (space == Text::npos || space < line) {
            line += width + 1;
        } else {
            text[space] = Char('\n');
            line = space + 1;
        }
    }
    return text;
}

}  // namespace sp::detail
