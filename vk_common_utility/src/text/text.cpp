#include "vk_common_utility/text/text.h"

#include <cstring>

namespace vk {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at `text[pos]`, or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length;
    char32_t min;
    char32_t code;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            append_utf8(out, kReplacement);
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// The code point of the valid UTF-8 sequence `sequence`.
char32_t code_point(std::string_view sequence) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(sequence[0]) & kLeadBits[sequence.size()];
    for (std::size_t i = 1; i < sequence.size(); ++i)
        code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return code;
}

struct CodeRange {
    char32_t first;
    char32_t last;
};

// The characters that escape_control_bytes writes as numbers: the C0 controls and DEL, the C1
// controls (CSI among them), the line and paragraph separators U+2028 and U+2029 (a program
// that splits text by Unicode lines starts a line at them), and Unicode's whole Bidi_Control
// class, which turns the order in which a terminal shows the rest of the line: the Arabic
// letter mark U+061C, the marks U+200E and U+200F, the embeddings and overrides U+202A to
// U+202E and the isolates U+2066 to U+2069.
constexpr CodeRange kEscapedRanges[] = {
    {0x00, 0x1F}, {0x7F, 0x9F}, {0x061C, 0x061C}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
};

// Whether the valid UTF-8 sequence `sequence` is one of those characters.
bool is_control(std::string_view sequence) {
    const char32_t code = code_point(sequence);
    for (const CodeRange& range : kEscapedRanges) {
        if (code >= range.first && code <= range.last) return true;
    }
    return false;
}

// escape_control_bytes; line feeds and tabs are kept when `keep_layout` is set.
std::string escape(std::string_view text, bool keep_layout) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape_byte = [](std::string& out, unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            // Not UTF-8: written as its number, so the line stays UTF-8 and no terminal in another
            // encoding reads a control (0x80 to 0x9F) or half a character in it.
            escape_byte(out, byte);
            pos += 1;
            continue;
        }
        const std::string_view sequence = text.substr(pos, length);
        if (byte == '\\') {
            out += "\\\\";
        } else if (length == 1 && keep_layout && (byte == '\n' || byte == '\t')) {
            out += static_cast<char>(byte);
        } else if (is_control(sequence)) {
            for (char part : sequence) escape_byte(out, static_cast<unsigned char>(part));
        } else {
            out.append(sequence);
        }
        pos += length;
    }
    return out;
}

}  // namespace

std::string escape_control_bytes(std::string_view text) { return escape(text, false); }

std::string escape_control_bytes_keeping_lines(std::string_view text) { return escape(text, true); }

std::string replace_control_characters(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        const std::string_view sequence = text.substr(pos, length == 0 ? 1 : length);
        if (length == 0 || is_control(sequence)) {
            out += replacement;
        } else {
            out.append(sequence);
        }
        pos += sequence.size();
    }
    return out;
}

std::string errno_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = ::strerror_r(error_number, buffer, sizeof(buffer));
    return std::string(text);
}

std::string decode_utf16(std::string_view bytes) {
    bool big_endian = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                      static_cast<unsigned char>(bytes[1]) == 0xFF;
    auto unit = [&](std::size_t i) -> char16_t {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
    };
    std::size_t pos = 0;
    if (bytes.size() >= 2 && unit(0) == 0xFEFF) pos = 2;
    std::string out;
    out.reserve(bytes.size() / 2);
    while (pos + 1 < bytes.size()) {
        char16_t u = unit(pos);
        pos += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (pos + 1 < bytes.size()) {
                char16_t low = unit(pos);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    pos += 2;
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    if (pos < bytes.size()) append_utf8(out, kReplacement);
    return out;
}

bool utf16_holds_word(std::string_view bytes, std::string_view word) {
    return ascii_lower(decode_utf16(bytes)).find(ascii_lower(word)) != std::string::npos;
}

}  // namespace vk
