// Text layer: text from outside held, escaped, shown, and the console read. Uses signals only.
// Small text helpers shared by the front-end components.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// Appends the UTF-8 form of one code point (any value below 0x110000, surrogates included,
// which then take the three-byte form).
void append_utf8(std::string& out, char32_t code);
bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);
// The system's error text for an errno value.
std::string errno_text(int error_number);
// Control characters written as "\x1b" and the like, so that a name taken from a package can
// neither drive a terminal nor split a log line: bytes below 0x20 and 0x7F, the C1 controls
// U+0080 to U+009F (as "\xc2\x9b"), the line and paragraph separators U+2028 and U+2029 and
// every character of Unicode's Bidi_Control class (U+061C, U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069, as "\xe2\x80\xae"), and every byte that is not part of a UTF-8 sequence
// (as "\xff"), so the text written is UTF-8. A backslash is written as "\\", so that no name
// can pass for an escape.
std::string escape_control_bytes(std::string_view text);
// The same for a text of many lines, a document: line feeds and tabs are kept.
std::string escape_control_bytes_keeping_lines(std::string_view text);
// Every character that escape_control_bytes writes as numbers, and every byte that is not part of
// a UTF-8 sequence, replaced by one `replacement` each: a name for a file made from a text from
// outside.
std::string replace_control_characters(std::string_view text, char replacement);

}  // namespace vk

namespace vk {

// Decodes UTF-16 bytes to UTF-8: a leading FE FF selects big-endian, anything else
// little-endian; a leading byte-order mark is dropped. Unpaired surrogates and a trailing odd
// byte become U+FFFD.
std::string decode_utf16(std::string_view bytes);
// Whether `word` occurs in the UTF-16 text `bytes` (read as decode_utf16 reads them), ASCII
// letters of either case taken for the same.
bool utf16_holds_word(std::string_view bytes, std::string_view word);

}  // namespace vk
