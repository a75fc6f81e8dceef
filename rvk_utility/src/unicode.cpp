/*
 * Converts between UTF-8, UTF-16 units, wide strings and raw UTF-16 bytes. decode_utf8_units and
 * encode_utf8_units are the lenient pair RVKString uses: they never fail, and they drop or replace
 * what doesn't fit. utf8_to_wide and wide_to_utf8 are strict and return nullopt for any invalid
 * input. utf16_bytes_to_wide decodes a byte buffer in either byte order and puts the replacement
 * character in place of lone surrogates and an odd last byte. vk::append_utf8 does all the UTF-8
 * encoding.
 */
#include "rvk_utility/unicode.h"

#include <cstdint>

#include "vk_common_utility/text/text.h"

namespace rvk {
namespace {

unsigned byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_high_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }
bool is_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// E.g. 0xD83D with 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
char32_t join_pair(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

}  // namespace

using vk::append_utf8;

// Decoding stops at the first NUL byte. Continuation bytes are never checked, and any byte from
// 0x80 to 0xDF, stray continuation bytes included, is read as a two-byte lead. A sequence cut
// short at the end stops decoding and drops those bytes. Leads 0xF8 and above give one replacement
// character each. E.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string decode_utf8_units(std::string_view text) {
    const std::size_t n = text.find('\0') == std::string_view::npos ? text.size() : text.find('\0');
    std::u16string units;
    units.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const unsigned b = byte_at(text, i);
        if (b < 0x80) {
            units += static_cast<char16_t>(b);
            i += 1;
        } else if (b <= 0xDF) {
            if (i + 1 >= n) break;
            units += static_cast<char16_t>(((b & 0x1F) << 6) | (byte_at(text, i + 1) & 0x3F));
            i += 2;
        } else if (b <= 0xEF) {
            if (i + 2 >= n) break;
            units += static_cast<char16_t>(((b & 0x0F) << 12) | ((byte_at(text, i + 1) & 0x3F) << 6) |
                                           (byte_at(text, i + 2) & 0x3F));
            i += 3;
        } else if (b <= 0xF7) {
            if (i + 3 >= n) break;
            const std::uint32_t v = ((b & 0x07) << 18) | ((byte_at(text, i + 1) & 0x3F) << 12) |
                                    ((byte_at(text, i + 2) & 0x3F) << 6) | (byte_at(text, i + 3) & 0x3F);
            // Computed on 16 bits: overlong and out-of-range forms wrap instead of failing.
            units += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
            // E.g. F0 9F 98 80 gives v = 0x1F600; v - 0x10000 = 0xF600 splits into 0xD800 + 0x3D =
            // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            units += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
            i += 4;
        } else {
            units += static_cast<char16_t>(kReplacementCharacter);
            i += 1;
        }
    }
    return units;
}

// Only a high surrogate followed directly by a low one is joined; any other unit, a lone surrogate
// included, goes to append_utf8 unchanged.
std::string encode_utf8_units(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            append_utf8(out, join_pair(u, units[i + 1]));
            ++i;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// Unlike decode_utf8_units, this keeps embedded NULs and rejects bad input outright. Leads C0, C1
// and F5 to FF and stray continuation bytes fail at the lead check. The minimum rejects overlong
// forms, e.g. E0 80 80 decodes to 0, below 0x800. Code points above 0x10FFFF and surrogates are
// rejected too.
std::optional<std::wstring> utf8_to_wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned lead = byte_at(text, i);
        std::size_t length = 1;
        char32_t code = lead;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else if (lead >= 0x80) {
            return std::nullopt;
        }
        // Checked before any continuation byte is read; i < size here, so the subtraction can't
        // wrap.
        if (length > text.size() - i) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = byte_at(text, i + k);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || is_surrogate(code)) return std::nullopt;
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

// Each wchar_t must be a full code point; surrogate halves and values above 0x10FFFF make the
// whole result nullopt.
std::optional<std::string> wide_to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t character : text) {
        const auto code = static_cast<char32_t>(character);
        if (code > 0x10FFFF || is_surrogate(code)) return std::nullopt;
        append_utf8(out, code);
    }
    return out;
}

// E.g. bytes 41 00 give U+0041 in little-endian and U+4100 in big-endian.
std::wstring utf16_bytes_to_wide(std::string_view bytes, bool big_endian) {
    std::wstring out;
    out.reserve(bytes.size() / 2 + 1);
    auto unit_at = [&](std::size_t i) -> char32_t {
        const unsigned first = byte_at(bytes, i);
        const unsigned second = byte_at(bytes, i + 1);
        return big_endian ? (first << 8) | second : (second << 8) | first;
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const char32_t unit = unit_at(i);
        i += 2;
        // i + 1 < size makes sure a whole second unit exists. A high surrogate not followed by a
        // low one becomes a replacement character, and the next unit is decoded on its own.
        if (is_high_surrogate(unit) && i + 1 < bytes.size() && is_low_surrogate(unit_at(i))) {
            out += static_cast<wchar_t>(join_pair(unit, unit_at(i)));
            i += 2;
        } else if (is_surrogate(unit)) {
            out += static_cast<wchar_t>(kReplacementCharacter);
        } else {
            out += static_cast<wchar_t>(unit);
        }
    }
    // A leftover odd byte becomes one replacement character.
    if (i < bytes.size()) out += static_cast<wchar_t>(kReplacementCharacter);
    return out;
}

}  // namespace rvk
