/*
 * Converts between bytes and the driver's text notation. Whatever escape produces reads back
 * through unescape to the same bytes, while unescape also accepts forms that escape never writes.
 */
#include "pty_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace vk::pty {
namespace {

// The byte of the two hex digits at `at`, or -1.
int hex_byte(std::string_view text, std::size_t at) {
    // The bounds are checked before either digit is looked at.
    if (at + 2 > text.size() || std::isxdigit(static_cast<unsigned char>(text[at])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(text[at + 1])) == 0)
        return -1;
    int value = 0;
    // Both digits are checked, so the conversion cannot fail and the value lies in 0..255.
    std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
    return value;
}

}  // namespace

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone trailing backslash is kept as itself.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && hex_byte(text, i + 1) >= 0) {
            // "\x03" gives byte 3, and i skips its two digits. "\xZ1" has no valid digits and
            // gives "xZ1".
            out += static_cast<char>(hex_byte(text, i + 1));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string escape(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            // Byte 0x03 becomes "\x03" and 0x7f becomes "\x7f"; bytes of 0x80 and above pass
            // unchanged.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += byte;
        }
    }
    return out;
}

}  // namespace vk::pty
