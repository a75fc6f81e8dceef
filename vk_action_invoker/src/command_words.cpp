// Command-line splitting and exit-code derivation of the process runner.
#include "vk_action_invoker/vk_cmd_execute.h"

namespace vk {
namespace {

// Characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    // Covers tab through carriage return, space, NEL, no-break space and the other Unicode
    // separators, so a no-break space between two words splits them as a plain space would.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; sets `length`. Invalid bytes decode as themselves
// (never white space) with length 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        // A continuation byte or a lead byte above 0xF7 gives U+FFFD with length 1, and so does a
        // sequence cut short or broken below; U+FFFD is never white space, so split_command_words
        // copies that raw byte into the current word.
        return 0xFFFD;
    }
    if (pos + extra >= text.size()) {
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    length = extra + 1;
    return value;
}

}  // namespace

// Tokens are tried in list order, not by where they occur: the first token found cuts the line at
// its first occurrence, so "run.sh > log" with {">"} becomes "run.sh " with its trailing space;
// empty tokens are skipped, as find("") would match at 0.
bool cut_at_redirect(std::string& command_line, const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens) {
        const std::size_t pos = token.empty() ? std::string::npos : command_line.find(token);
        if (pos != std::string::npos) {
            command_line.resize(pos);
            return true;
        }
    }
    return false;
}

std::vector<std::string> split_command_words(std::string_view command_line) {
    std::vector<std::string> words;
    std::string current;
    std::size_t pos = 0;
    while (pos < command_line.size()) {
        std::size_t length = 1;
        const char32_t c = decode_at(command_line, pos, length);
        if (is_unicode_space(c)) {
            if (!current.empty()) {
                words.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.append(command_line.substr(pos, length));
        }
        pos += length;
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

// A normal exit has the low seven bits zero and its code in bits 8 to 15, so 0x0200 gives 2; a
// death by signal or any other status gives 1.
int exit_code_of_status(std::int32_t status) {
    if ((status & 0x7F) == 0) {
        return (status >> 8) & 0xFF;
    }
    return 1;
}

}  // namespace vk
